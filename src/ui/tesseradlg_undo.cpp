// The window's menu entries for forced display and for the undo of the last
// save, and the undo's job.
#include <QDateTime>
#include <QMessageBox>
#include <QSlider>

#include <cstdio>
#include <mutex>

#include "common/plural.h"
#include "common/sinks.h"
#include "spu/subpic.h"
#include "ui/jobresults.h"
#include "ui/scandlg.h"
#include "ui/tesseradlg.h"

void CTesseraDlg::OnToggleForced()
{
    if (jobRunning.load() || readOnly || !currentSpu) return;
    CSubpic* spu = currentSpu;
    {
        std::unique_lock<std::recursive_mutex> bitmap(IndexBitmapLock(), std::defer_lock);
        if (!LockIndexBitmap(bitmap)) return;  // a worker holds it; the user may try again
        // An SPU without a start command says so and stays as it was.
        if (spu->SetForced(!spu->IsForced()) != 0) return;
    }
    // Part of the SPU's edit that "Apply to all selected" gives the others.
    userEdits[spu].forced = spu->IsForced() ? 1 : 0;
    // The info panel shows "Modified" and the new first command.
    ShowSpu(positionSlider->value());
}

void CTesseraDlg::OnUndoLastSave()
{
    if (jobRunning.load() || fileCount == 0) return;
    if (!Confirm(UndoQuestion())) return;
    StartJob(&CTesseraDlg::UndoJob);
}

QString CTesseraDlg::UndoQuestion()
{
    // Which save: the newest the journal holds, by its time and size.
    std::vector<SaveSummary> saves;
    QString which = QStringLiteral("the last save");
    if (ListSaves(saves) == 0 && !saves.empty() && saves[0].error.empty())
        which = QStringLiteral("the save of %1 (%2, %3)")
                    .arg(QDateTime::fromSecsSinceEpoch(saves[0].time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                         QString::fromStdString(Counted(saves[0].spus, "SPU")),
                         QString::fromStdString(Counted(saves[0].packs, "pack")));
    return QStringLiteral("This will put back what %1 changed in the VOB files. Unsaved changes of the SPUs it "
                          "restores are lost.\nProceed?")
        .arg(which);
}

int CTesseraDlg::UndoJob(CTesseraDlg* dlg)
{
    dlg->BeginJob();
    dlg->jobState.store(JOB_UNDOING);
    dlg->ShowJobTitle("Undoing last save", JOB_UNDOING);
    {
        std::lock_guard<std::mutex> guard(g_statusTextLock);
        std::snprintf(g_statusText, STATUS_TEXT_SIZE, "%s", "Undoing last save");
    }
    // Restores the packs, then reloads the SPUs it restored; what it left
    // alone, or could not do, it reports in a box of its own.
    CSubpicCatalog::UndoReport report;
    const int result = dlg->UndoLastSave(&report, [dlg](int k, int n) { dlg->jobPercent.store(k * 100 / n); });
    dlg->jobFailures.store(result == 0 ? 0 : static_cast<int>(report.leftAlone.size()) + (result < 0));
    dlg->EndJob();
    dlg->ShowResult(UndoResult(static_cast<int>(report.reloaded.size()), static_cast<int>(report.leftAlone.size()),
                               report.restoredPacks > 0));
    return 0;
}
