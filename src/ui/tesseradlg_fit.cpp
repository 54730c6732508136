// The window's "Fit captions into the picture...": the film looked at on the
// worker (with the progress dialog, stopped by Abort! or Esc), the dialog
// with the picture's rows marked over the video, and the job that moves the
// selected captions.
#include <QPainter>
#include <QTimer>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/sinks.h"
#include "spu/subpic.h"
#include "ui/errorbox.h"
#include "ui/fitdlg.h"
#include "ui/scandlg.h"
#include "ui/tesseradlg.h"
#include "video/previewfiles.h"

namespace {

// Bright against the bars' black and most pictures.
const QColor MARK_COLOUR(0, 255, 255);

void SetJobStatus(const char* text)
{
    std::lock_guard<std::mutex> guard(g_statusTextLock);
    std::snprintf(g_statusText, STATUS_TEXT_SIZE, "%s", text);
}

}  // namespace

void CTesseraDlg::OnFitCaptions()
{
    if (jobRunning.load() || selectionCount.load() == 0) return;
    // The film is looked at once per set; the dialog opens when that ends.
    if (!fitSearched) {
        StartJob(&CTesseraDlg::DetectJob);
        return;
    }
    OpenFitDialog();
}

int CTesseraDlg::DetectJob(CTesseraDlg* dlg)
{
    dlg->BeginJob();
    dlg->jobState.store(JOB_FINDING);
    dlg->ShowJobTitle("Finding the picture", JOB_FINDING);
    SetJobStatus("Looking for the picture in the film");
    std::vector<std::string> paths;
    for (int i = 0; i < dlg->fileCount; ++i) paths.emplace_back(dlg->filePaths[i]);
    CPreviewFiles files;
    CLetterboxFinder finder;
    CLetterboxFinder::Result found;
    if (files.OpenAll(paths) == 0)
        found = finder.Find(files, CLetterboxFinder::DEFAULT_PICTURES, g_videoLines.load(), [dlg](int k, int n) {
            dlg->jobPercent.store(k * 100 / n);
            return !dlg->abortRequested.load();
        });
    // Read by the window's thread only after the hand-over below.
    dlg->fitFound = found;
    dlg->fitSearched = true;
    dlg->EndJob();
    if (dlg->closing.load()) return 0;
    // The dialog runs its own event loop: from the window's queue, not from
    // inside this hand-over.
    dlg->RunOnUi([dlg] { QTimer::singleShot(0, dlg, [dlg] { dlg->OpenFitDialog(); }); });
    return 0;
}

void CTesseraDlg::OpenFitDialog()
{
    if (jobRunning.load() || closing.load()) return;
    FitFrame frame;
    frame.lines = g_videoLines.load();
    frame.aspectCode = aspectCode;
    frame.found = fitFound.used > 0;
    frame.foundFirst = fitFound.firstRow;
    frame.foundLast = fitFound.lastRow;
    frame.pictures = fitFound.used;
    frame.agreed = fitFound.agreed;
    frame.disagreed = fitFound.disagreed;
    CFitDlg dialog(this, frame);
    const std::vector<CSubpic*> spus = SelectedSpus();
    // Their visible rows at once: nothing else decodes while the dialog is
    // open (no job runs, the window takes no input).
    CCaptionFit::MeasureAll(spus);
    dialog.count = [&spus](const FitRules& rules) {
        FitCount c;
        c.total = static_cast<int>(spus.size());
        // No job runs while the dialog is open: the bitmap is free.
        std::lock_guard<std::recursive_mutex> bitmap(IndexBitmapLock());
        const CCaptionFit fit(rules);
        for (CSubpic* spu : spus) {
            switch (fit.Plan(*spu, false).result) {
            case FitResult::Moved: ++c.moved; break;
            case FitResult::Kept: ++c.kept; break;
            case FitResult::Middle: ++c.middle; break;
            case FitResult::Refused: ++c.refused; break;
            }
        }
        return c;
    };
    dialog.showRows = [this](bool shown, int first, int last) {
        fitMarkFirst = shown ? first : -1;
        fitMarkLast = shown ? last : -1;
        DrawOverlay(false);
    };
    dialog.Refresh();
    const bool accepted = dialog.exec() == QDialog::Accepted;
    FitRules rules;
    QString why;
    const bool valid = dialog.CurrentRules(rules, why);
    fitMarkFirst = fitMarkLast = -1;
    DrawOverlay(false);
    if (!accepted || !valid) return;
    fitRules = rules;
    jobSpus = spus;
    StartJob(&CTesseraDlg::FitJob);
}

int CTesseraDlg::FitJob(CTesseraDlg* dlg)
{
    dlg->BeginJob();
    dlg->jobState.store(JOB_APPLYING);
    dlg->ShowJobTitle("Fitting captions", JOB_APPLYING);
    SetJobStatus("Fitting captions into the picture");
    CErrorBox::BeginBatch();
    const CCaptionFit fit(dlg->fitRules);
    int failures = 0;
    const int count = static_cast<int>(dlg->jobSpus.size());
    for (int i = 0; i < count; ++i) {
        CSubpic* spu = dlg->jobSpus[static_cast<size_t>(i)];
        // The current SPU moves too: the window shows it again at the end.
        const FitPlan plan = fit.Plan(*spu, true);
        if (plan.result == FitResult::Refused || CCaptionFit::Apply(*spu, plan) != 0) ++failures;
        dlg->jobPercent.store(i * 100 / count);
    }
    // The first failure was shown as it happened; the rest in one count.
    CErrorBox::EndBatch();
    if (failures > 0) SendError("%d SPUs could not be moved", failures);
    dlg->jobFailures.store(failures);
    dlg->EndJob();
    return 0;
}

void CTesseraDlg::DrawFitRows(QRegion& changed)
{
    if (fitMarkFirst < 0 || fitMarkLast < fitMarkFirst || videoRect.isEmpty()) return;
    QPainter painter(&backBuffer);
    painter.setClipRect(videoRect);
    // The top of the first row and the bottom of the last, one pixel each.
    const int top = videoRect.top() + static_cast<int>(fitMarkFirst * static_cast<double>(scaleY));
    const int bottom = videoRect.top() + static_cast<int>((fitMarkLast + 1) * static_cast<double>(scaleY)) - 1;
    for (int y : {top, bottom}) {
        const QRect line(videoRect.left(), y, videoRect.width(), 1);
        painter.fillRect(line, MARK_COLOUR);
        changed += line;
    }
}
