// The window's "Fit captions into the picture...": the film looked at on the
// worker (with the progress dialog, stopped by Abort! or Esc), the dialog
// beside the picture, with the picture's rows, the title-safe limit and the
// current caption at its planned place shown over the video, and the job
// that moves the selected captions and says what it did.
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/plural.h"
#include "common/sinks.h"
#include "ui/jobresults.h"
#include "spu/subpic.h"
#include "ui/errorbox.h"
#include "ui/fitdlg.h"
#include "ui/jobresults.h"
#include "ui/scandlg.h"
#include "ui/tesseradlg.h"
#include "video/previewfiles.h"

namespace {

// Bright against the bars' black and most pictures.
const QColor MARK_COLOUR(0, 255, 255);
// The title-safe limit and the caption's old place: dashed, in another colour.
const QColor SAFE_COLOUR(255, 200, 0);
const QColor OLD_PLACE_COLOUR(255, 64, 255);

// Where a dialog of `size` (its frame) goes so that it covers none of
// `video`: right of the window, left of it, right of the picture, or below
// it, the first that lies wholly on the screen; when none does, the one that
// covers least of the picture, moved onto the screen.
QPoint BesidePicture(const QRect& video, const QRect& window, const QSize& size, const QRect& screen)
{
    const QPoint places[] = {
        {window.right() + 1, video.top()},
        {window.left() - size.width(), video.top()},
        {video.right() + 1, video.top()},
        {video.left(), video.bottom() + 1},
    };
    QPoint best = places[0];
    int64_t least = -1;
    for (QPoint p : places) {
        if (screen.isEmpty() || screen.contains(QRect(p, size))) return p;
        // Onto the screen, then count what it covers.
        p.setX(std::clamp(p.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width())));
        p.setY(std::clamp(p.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height())));
        const QRect covered = QRect(p, size) & video;
        const int64_t area = covered.isEmpty() ? 0 : int64_t{covered.width()} * covered.height();
        if (least < 0 || area < least) {
            least = area;
            best = p;
        }
    }
    return best;
}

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
            dlg->OnPictureLooked(k, n);
            return !dlg->abortRequested.load();
        });
    // Stopped (Abort!, Esc or a close): the few pictures looked at so far
    // could give wrong rows, so nothing is kept and no dialog opens.
    const bool stopped = dlg->abortRequested.load();
    if (!stopped) {
        // Read by the window's thread only after the hand-over below.
        dlg->fitFound = found;
        dlg->fitSearched = true;
    }
    dlg->EndJob();
    if (dlg->closing.load()) return 0;
    if (stopped) {
        dlg->ShowResult(LookStoppedResult());
        return 0;
    }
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
    // The current caption where these rules would put it (its old place
    // outlined), the picture's rows and, into the bars, the title-safe limit.
    CSubpic* shown = std::find(spus.begin(), spus.end(), currentSpu) != spus.end() ? currentSpu : nullptr;
    dialog.showRules = [this, shown](bool valid, const FitRules& rules) {
        fitMarkFirst = valid ? rules.firstRow : -1;
        fitMarkLast = valid ? rules.lastRow : -1;
        fitSafeFirst = valid && rules.outside ? rules.margin : -1;
        fitSafeLast = valid && rules.outside ? rules.frameLines - 1 - rules.margin : -1;
        fitPreview = false;
        if (valid && shown) {
            std::lock_guard<std::recursive_mutex> bitmap(IndexBitmapLock());
            const FitPlan plan = CCaptionFit(rules).Plan(*shown, false);
            fitPreview = plan.result == FitResult::Moved;
            fitPreviewLines = plan.lines;
            fitOldFirst = plan.before[0];
            fitOldLast = plan.before[1];
        }
        DrawOverlay(false);
    };
    dialog.Refresh();
    // Beside the picture, not over it: the frame's size as this window's
    // frame adds to its client area.
    const QSize frameAdds = frameGeometry().size() - geometry().size();
    const QRect video(mapToGlobal(videoRect.topLeft()), videoRect.size());
    dialog.move(BesidePicture(video, frameGeometry(), dialog.size() + frameAdds,
                              screen() ? screen()->availableGeometry() : QRect()));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    FitRules rules;
    QString why;
    const bool valid = dialog.CurrentRules(rules, why);
    fitMarkFirst = fitMarkLast = fitSafeFirst = fitSafeLast = -1;
    fitPreview = false;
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
    int failures = 0, moved = 0, kept = 0, middle = 0, refused = 0;
    const int count = static_cast<int>(dlg->jobSpus.size());
    for (int i = 0; i < count; ++i) {
        CSubpic* spu = dlg->jobSpus[static_cast<size_t>(i)];
        // The current SPU moves too: the window shows it again at the end.
        const FitPlan plan = fit.Plan(*spu, true);
        switch (plan.result) {
        case FitResult::Moved:
            if (CCaptionFit::Apply(*spu, plan) == 0) {
                ++moved;
                break;
            }
            ++failures;
            ++refused;
            break;
        case FitResult::Kept: ++kept; break;
        case FitResult::Middle: ++middle; break;
        case FitResult::Refused:
            // Move has said why; a move that would cross the middle row is
            // the fit's own choice, counted on the status line only.
            if (!plan.crosses) ++failures;
            ++refused;
            break;
        }
        dlg->jobPercent.store(i * 100 / count);
    }
    // The first failure was shown as it happened; the rest in one count.
    CErrorBox::EndBatch();
    if (failures > 0) SendError("%s could not be moved", Counted(failures, "SPU").c_str());
    dlg->jobFailures.store(failures);
    dlg->EndJob();
    dlg->ShowResult(FitJobResult(count, moved, kept, middle, refused));
    return 0;
}

void CTesseraDlg::DrawFitRows(QRegion& changed)
{
    if (videoRect.isEmpty()) return;
    QPainter painter(&backBuffer);
    painter.setClipRect(videoRect);
    const auto rowTop = [this](int row) { return videoRect.top() + static_cast<int>(row * static_cast<double>(scaleY)); };
    // The top of the first row and the bottom of the last, one pixel each.
    const auto mark = [&](int first, int last, const QColor& colour, bool dashed) {
        for (int y : {rowTop(first), rowTop(last + 1) - 1}) {
            const QRect line(videoRect.left(), y, videoRect.width(), 1);
            if (dashed) {
                for (int x = line.left(); x <= line.right(); x += 8) painter.fillRect(QRect(x, y, 4, 1), colour);
            } else {
                painter.fillRect(line, colour);
            }
            changed += line;
        }
    };
    if (fitSafeFirst >= 0 && fitSafeLast >= fitSafeFirst) mark(fitSafeFirst, fitSafeLast, SAFE_COLOUR, true);
    if (fitMarkFirst >= 0 && fitMarkLast >= fitMarkFirst) mark(fitMarkFirst, fitMarkLast, MARK_COLOUR, false);
    if (fitPreview && currentSpu) {
        // The caption's visible rows where it is now, across its columns.
        const int left = videoRect.left() + static_cast<int>(currentSpu->sx * static_cast<double>(scaleX));
        const int right = videoRect.left() + static_cast<int>((currentSpu->ex + 1) * static_cast<double>(scaleX)) - 1;
        const QRect old(QPoint(left, rowTop(fitOldFirst)), QPoint(right, rowTop(fitOldLast + 1) - 1));
        QPen pen(OLD_PLACE_COLOUR);
        pen.setStyle(Qt::DashLine);
        pen.setWidth(1);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(old);
        changed += old.adjusted(-1, -1, 1, 1);
    }
}
