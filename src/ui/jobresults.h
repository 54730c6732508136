// What the status line says after a job: what a save wrote, what an undo,
// a revert or an apply did, with the failures counted. Each gives the line
// and the count the window's title shows (empty: the title stays).
#pragma once

#include <string>

struct JobResult {
    std::string status;
    std::string titleCount;  // " -- 14 SPUs saved"
};

JobResult SaveResult(int written, int packs, int failed);
// `restored`: SPUs reloaded; `leftAlone`: packs changed since, not touched;
// `undone`: whether the undo put anything back at all.
JobResult UndoResult(int restored, int leftAlone, bool undone);
JobResult RevertResult(int reverted, int failed);
JobResult ApplyResult(int applied, int failed);
// A fit of `total` SPUs: how many moved, stayed where they were, stayed
// across the middle row, and were refused (cannot be moved, or would cross
// the middle row).
JobResult FitJobResult(int total, int moved, int kept, int middle, int refused);
// The look at the film stopped by Abort! or a close: nothing of it is kept.
JobResult LookStoppedResult();
