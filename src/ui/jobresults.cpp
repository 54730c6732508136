#include "ui/jobresults.h"

#include <cstdio>

#include "catalog/subpiccatalog.h"

namespace {

std::string Format(const char* format, int a, int b = 0, int c = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

}  // namespace

JobResult SaveResult(int written, int packs, int failed)
{
    if (written == 0 && failed == 0) return {NOTHING_TO_SAVE, ""};
    if (written == 0) return {Format("Nothing saved: %d SPUs could not be saved and stay modified", failed), ""};
    JobResult r;
    r.status = failed == 0
                   ? Format("Saved %d SPUs (%d packs); Undo last save takes it back", written, packs)
                   : Format("Saved %d SPUs (%d packs), %d could not be saved and stay modified; Undo last save "
                            "takes it back",
                            written, packs, failed);
    r.titleCount = Format(" -- %d SPUs saved", written);
    return r;
}

JobResult UndoResult(int restored, int leftAlone, bool undone)
{
    if (!undone) return {"Nothing undone", ""};
    JobResult r;
    r.status = leftAlone == 0 ? Format("Undone: %d SPUs restored", restored)
                              : Format("Undone: %d SPUs restored, %d packs changed since left alone", restored,
                                       leftAlone);
    r.titleCount = Format(" -- %d SPUs restored", restored);
    return r;
}

JobResult RevertResult(int reverted, int failed)
{
    JobResult r;
    r.status = failed == 0 ? Format("Reverted: %d SPUs as the files hold them", reverted)
                           : Format("Reverted: %d SPUs as the files hold them, %d could not be reloaded", reverted,
                                    failed);
    r.titleCount = Format(" -- %d SPUs reverted", reverted);
    return r;
}

JobResult ApplyResult(int applied, int failed)
{
    JobResult r;
    r.status = failed == 0 ? Format("Applied to %d SPUs", applied)
                           : Format("Applied to %d SPUs, %d could not take it", applied, failed);
    return r;
}

JobResult FitJobResult(int total, int moved, int kept, int middle, int refused)
{
    char text[256];
    std::snprintf(text, sizeof text, "Fit %d SPU%s: %d moved, %d kept, %d across the middle, %d refused", total,
                  total == 1 ? "" : "s", moved, kept, middle, refused);
    return {text, ""};
}
