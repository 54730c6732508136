/*
 * Turns a finished job's counts into its status line and title suffix; the functions share no
 * state, and each works from its arguments alone.
 */
#include "ui/jobresults.h"

#include "catalog/subpiccatalog.h"
#include "common/plural.h"

JobResult SaveResult(int written, int packs, int failed)
{
    if (written == 0 && failed == 0) return {NOTHING_TO_SAVE, ""};
    // The verb follows the failures: 1 "stays modified", 2 "stay modified".
    const std::string stay = failed == 1 ? " could not be saved and stays modified" : " could not be saved and stay modified";
    // With nothing written there is no save to take back, so the undo hint and the title count are
    // left out.
    if (written == 0) return {"Nothing saved: " + Counted(failed, "SPU") + stay, ""};
    JobResult r;
    r.status = "Saved " + Counted(written, "SPU") + " (" + Counted(packs, "pack") + ")";
    if (failed != 0) r.status += ", " + std::to_string(failed) + stay;
    r.status += "; Undo last save takes it back";
    r.titleCount = " -- " + Counted(written, "SPU") + " saved";
    return r;
}

JobResult UndoResult(int restored, int leftAlone, bool undone)
{
    // Neither count is read here, and the empty title count leaves the title as it is.
    if (!undone) return {"Nothing undone", ""};
    JobResult r;
    r.status = "Undone: " + Counted(restored, "SPU") + " restored";
    if (leftAlone != 0) r.status += ", " + Counted(leftAlone, "pack") + " changed since left alone";
    r.titleCount = " -- " + Counted(restored, "SPU") + " restored";
    return r;
}

JobResult RevertResult(int reverted, int failed)
{
    JobResult r;
    r.status = "Reverted: " + Counted(reverted, "SPU") + " as the files hold them";
    if (failed != 0) r.status += ", " + std::to_string(failed) + " could not be reloaded";
    r.titleCount = " -- " + Counted(reverted, "SPU") + " reverted";
    return r;
}

// Sets no title count, unlike a save or a revert, so an apply leaves the window's title alone.
JobResult ApplyResult(int applied, int failed)
{
    JobResult r;
    r.status = "Applied to " + Counted(applied, "SPU");
    if (failed != 0) r.status += ", " + std::to_string(failed) + " could not take it";
    return r;
}

JobResult FitJobResult(int total, int moved, int kept, int middle, int refused)
{
    // The fixed words and five ints, at most 11 characters each, stay well below 256.
    char text[256];
    std::snprintf(text, sizeof text, "Fit %d SPU%s: %d moved, %d kept, %d across the middle, %d refused", total,
                  total == 1 ? "" : "s", moved, kept, middle, refused);
    return {text, ""};
}

JobResult LookStoppedResult() { return {"Looking for the picture stopped: nothing kept, no caption moved", ""}; }
