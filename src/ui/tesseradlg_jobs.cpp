// The background jobs (scan, apply, revert, save), their timer and the
// progress dialog, and the hand-over of the workers' control changes to the
// window's thread.
//
// A worker never blocks in a Qt call into the window: it posts the change to
// uiQueue and waits on runDone, which the window's closing also releases. The
// user-interface thread, whenever it waits for a worker, keeps serving that
// queue (JoinWorker, WaitForJob), so neither side can wait for the other.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/plural.h"
#include "common/sinks.h"
#include "spu/subpic.h"
#include "ui/captiontable.h"
#include "ui/captiontablemodel.h"
#include "ui/errorbox.h"
#include "ui/exportdlg.h"
#include "ui/jobresults.h"
#include "ui/scandlg.h"
#include "ui/tesseradlg.h"

namespace {

constexpr int TIMER_MS = 200;
constexpr int MOVE_NONE = SPU_MOVE_LIMIT;  // move slider position of no move

// Ticks of the job timer since the program started; never reset between jobs.
int g_timerTicks = 0;

void SetStatusText(const char* text)
{
    std::lock_guard<std::mutex> guard(g_statusTextLock);
    std::snprintf(g_statusText, STATUS_TEXT_SIZE, "%s", text);
}

// Serves what other threads ask of this one, once: our own queues only, so
// that no drop, open or dialog queued with Qt runs nested in the wait.
void ServeCrossThreadCalls() { CUiQueue::DrainAll(); }

}  // namespace

bool CTesseraDlg::RunOnUi(std::function<void()> task)
{
    if (closing.load()) return false;
    if (CUiQueue::OnUiThread()) {
        task();
        return true;
    }
    // Shared with the posted call, so that a worker let go by the closing
    // leaves nothing of its own stack behind in the queue.
    auto done = std::make_shared<bool>(false);
    uiQueue.Post([this, done, task = std::move(task)] {
        if (!closing.load()) task();
        {
            std::lock_guard<std::mutex> guard(runLock);
            *done = true;
        }
        runDone.notify_all();
    });
    std::unique_lock<std::mutex> guard(runLock);
    runDone.wait(guard, [&] { return *done || closing.load(); });
    return *done && !closing.load();
}

namespace {

// Status line 1 of a job that "Abort!" cannot stop: why it runs to its end.
QString RunsToItsEnd(int state)
{
    switch (state) {
    case JOB_SAVING: return QStringLiteral("A save always runs to its end, so that no file is left half written");
    case JOB_UNDOING: return QStringLiteral("An undo always runs to its end, so that no file is left half restored");
    case JOB_APPLYING:
    case JOB_REVERTING: return QStringLiteral("This job runs to its end; it writes no file");
    default: return QString();
    }
}

}  // namespace

void CTesseraDlg::ShowJobTitle(const char* title, int state)
{
    RunOnUi([this, title, state] {
        scanDlg->setWindowTitle(QString::fromUtf8(title));
        scanDlg->SetAbortable(state == JOB_SCANNING || state == JOB_FINDING || state == JOB_EXPORTING ||
                              state == JOB_RECOGNISING);
        SetProgress(0, RunsToItsEnd(state), QString());
    });
}

void CTesseraDlg::SetProgress(int percent, const QString& line1, const QString& line2)
{
    scanDlg->SetProgress(percent, line1, line2);
}

void CTesseraDlg::EnableMoveControls(bool enable)
{
    moveControlsHeldByJob = !enable;
    moveSlider->setEnabled(enable);
    Control(IDC_MOVE_FIELD)->setEnabled(enable);
    if (!enable) {
        contrastSlider->setEnabled(false);
        Control(IDC_END_FIELD)->setEnabled(false);
        Control(IDC_DURATION_FIELD)->setEnabled(false);
    }
}

void CTesseraDlg::BeginJob()
{
    RunOnUi([this] { timerId = startTimer(TIMER_MS); });
    jobLock.lock();
    RunOnUi([this] {
        acceptingDrops = false;
        jobRunning.store(1);
        scanDlg->ShowOver(this);
        EnableJobButtons(false);
        EnableMoveControls(false);
    });
    // A window that is closing keeps its abort request: the scan must stop.
    abortRequested.store(false);
    if (closing.load()) abortRequested.store(true);
}

void CTesseraDlg::EndJob()
{
    RunOnUi([this] {
        if (timerId) killTimer(timerId);
        timerId = 0;
        acceptingDrops = true;
        EnableJobButtons(true);
        EnableMoveControls(true);
        scanDlg->hide();
        SetProgress(0, QString(), QString());
        jobState.store(JOB_IDLE);
        SetMoveSlider(MOVE_NONE);
        ShowSpu(positionSlider->value());
        // ShowSpu ran while jobRunning was still set: "Revert to saved"
        // follows the current SPU now, as once the job is gone (an apply
        // leaves it modified).
        revertButton->setEnabled(currentSpu && currentSpu->modified);
        // The job may have changed any SPU: the table's cells again.
        if (captionTable) captionTable->Model()->Refresh();
        // What the user set on an SPU that a revert or a save ended.
        for (auto it = userEdits.begin(); it != userEdits.end();)
            it = it.key()->modified ? std::next(it) : userEdits.erase(it);
    });
    jobRunning.store(0);
    jobLock.unlock();
}

int CTesseraDlg::ScanJob(CTesseraDlg* dlg)
{
    dlg->BeginJob();
    dlg->ShowJobTitle("Scanning", JOB_SCANNING);
    dlg->Scan();
    // A stopped scan lists only what it found up to there: the title and
    // the status line say so, and how far it had come.
    const bool stopped = dlg->jobState.load() == JOB_ABORTED;
    const int stoppedAt = static_cast<int>(dlg->scanPercent.load());
    const int found = dlg->spuCount.load(std::memory_order_acquire);
    if (stopped) SendStatus("Scan stopped at %d %%: %s found", stoppedAt, Counted(found, "SPU").c_str());
    // A set the scan could not take whole stays marked in the title and on
    // the status line, after every job.
    const std::string gap = dlg->ScanGap();
    dlg->EndJob();
    if (dlg->closing.load()) return 0;
    dlg->RunOnUi([dlg, stopped, stoppedAt, found, gap] {
        const QString count = QString::fromStdString(Counted(found, "SPU") + " found");
        QString title = QStringLiteral("%1 ... -- %2").arg(QString::fromLocal8Bit(dlg->filePaths[0]), count);
        if (stopped) title += QStringLiteral(" -- scan stopped at %1 %").arg(stoppedAt);
        dlg->incompleteMark =
            gap.empty() ? QString() : QStringLiteral("incomplete: ") + QString::fromLocal8Bit(gap.c_str());
        if (!dlg->incompleteMark.isEmpty()) title += QStringLiteral(" -- ") + dlg->incompleteMark;
        title += dlg->ReadOnlyTitle();
        dlg->setWindowTitle(title);
        if (!dlg->incompleteMark.isEmpty()) dlg->SetStatusLine(count);
        dlg->LoadTextCache();
        dlg->RefreshAndShow();
        dlg->raise();
        dlg->activateWindow();
    });
    return 0;
}

namespace {

// The first failure of an editing job is shown as it happens; the rest are
// counted into one box at the end: "N SPUs `what`" (`one`: for a single SPU).
void ReportFailures(int failures, const char* what, const char* one = nullptr)
{
    CErrorBox::EndBatch();
    if (failures > 0) SendError("%s %s", Counted(failures, "SPU").c_str(), failures == 1 && one ? one : what);
}

}  // namespace

int CTesseraDlg::ApplyJob(CTesseraDlg* dlg)
{
    dlg->BeginJob();
    dlg->jobState.store(JOB_APPLYING);
    dlg->ShowJobTitle("Applying modifications", JOB_APPLYING);
    SetStatusText("Applying modifications");
    CErrorBox::BeginBatch();
    int failures = 0;
    const int count = static_cast<int>(dlg->jobSpus.size());
    for (int i = 0; i < count; ++i) {
        CSubpic* spu = dlg->jobSpus[i];
        // The SPU current at the start already carries the move.
        if (spu == dlg->jobCurrent) continue;
        const bool wasModified = spu->modified != 0;
        if (ApplyEditTo(spu, dlg->jobEdit) != 0) {
            // Named once; an SPU the apply alone changed is taken back whole.
            if (!wasModified && spu->modified) spu->Reload();
            ++failures;
        }
        dlg->jobPercent.store(i * 100 / count);
    }
    const WholeEdit& edit = dlg->jobEdit;
    const bool moveOnly = edit.duration < 0 && edit.contrast < 0 && edit.forced < 0 &&
                          std::all_of(std::begin(edit.colors), std::end(edit.colors), [](int c) { return c < 0; });
    ReportFailures(failures, moveOnly ? "could not be moved" : "could not be changed");
    dlg->jobFailures.store(failures);
    dlg->EndJob();
    dlg->ShowResult(ApplyResult(count - failures, failures));
    return 0;
}

int CTesseraDlg::RevertJob(CTesseraDlg* dlg)
{
    dlg->BeginJob();
    dlg->jobState.store(JOB_REVERTING);
    dlg->ShowJobTitle("Reverting changes", JOB_REVERTING);
    SetStatusText("Reverting changes");
    CErrorBox::BeginBatch();
    int failures = 0, reverted = 0;
    const int count = static_cast<int>(dlg->jobSpus.size());
    for (int i = 0; i < count; ++i) {
        const bool wasModified = dlg->jobSpus[i]->modified != 0;
        if (dlg->jobSpus[i]->Reload() != 0)
            ++failures;
        else if (wasModified)
            ++reverted;
        dlg->jobPercent.store(i * 100 / count);
    }
    ReportFailures(failures, "could not be reloaded");
    dlg->jobFailures.store(failures);
    dlg->EndJob();
    dlg->ShowResult(RevertResult(reverted, failures));
    return 0;
}

int CTesseraDlg::SaveJob(CTesseraDlg* dlg)
{
    dlg->BeginJob();
    dlg->jobState.store(JOB_SAVING);
    dlg->ShowJobTitle("Saving changes", JOB_SAVING);
    SetStatusText("Saving changes");
    CErrorBox::BeginBatch();
    // The catalog's save: every pack checked before it is rewritten, every
    // write checked, the files synced; the same bytes as tessera-cli's.
    // The SPUs to write, so that the packs of those written can be counted.
    std::vector<const CSubpic*> toWrite;
    const int total = dlg->spuCount.load(std::memory_order_acquire);
    for (int k = 0; k < total; ++k)
        if (dlg->Spu(k)->modified) toWrite.push_back(dlg->Spu(k));
    int written = 0, failed = 0;
    dlg->SaveModified(&written, &failed, [dlg](int k, int count) { dlg->jobPercent.store(k * 100 / count); });
    int packs = 0;
    for (const CSubpic* spu : toWrite) packs += spu->modified ? 0 : spu->packCount;
    ReportFailures(failed, "could not be saved; they stay modified", "could not be saved; it stays modified");
    dlg->jobFailures.store(failed);
    dlg->EndJob();
    dlg->ShowResult(SaveResult(written, packs, failed));
    return 0;
}

void CTesseraDlg::StartJob(int (*job)(CTesseraDlg*))
{
    JoinWorker();
    jobRunning.store(1);
    jobFailures.store(0);
    runningJob = job;
    workerFinished.store(false);
    jobThread = std::thread([this, job] {
        job(this);
        workerFinished.store(true);
    });
}

void CTesseraDlg::JoinWorker()
{
    if (!jobThread.joinable()) return;
    // The worker's last steps may still ask this thread for a change.
    while (!workerFinished.load()) {
        ServeCrossThreadCalls();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    jobThread.join();
}

void CTesseraDlg::WaitForJob()
{
    if (jobRunning.load()) {
        // Everything goes on meanwhile: progress, error boxes, the worker's
        // control changes. The job's buttons and the move are disabled.
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
            if (!jobRunning.load()) loop.quit();
        });
        poll.start();
        loop.exec();
    }
    JoinWorker();
}

void CTesseraDlg::StartScan()
{
    if (jobRunning.load()) {
        abortRequested.store(true);
        return;
    }
    abortRequested.store(false);
    EnableJobButtons(false);
    StartJob(&CTesseraDlg::ScanJob);
}

QString CTesseraDlg::SaveQuestion() const
{
    int spus = 0;
    std::vector<bool> touched(static_cast<size_t>(fileCount), false);
    const int count = spuCount.load(std::memory_order_acquire);
    for (int k = 0; k < count; ++k) {
        const CSubpic* spu = Spu(k);
        if (!spu || !spu->modified) continue;
        ++spus;
        for (int p = 0; p < spu->packCount; ++p)
            for (int f = 0; f < fileCount; ++f)
                if (files[f] == spu->packFile[p]) touched[static_cast<size_t>(f)] = true;
    }
    const int written = static_cast<int>(std::count(touched.begin(), touched.end(), true));
    const std::string where = fileCount == 1 ? std::string("its VOB file")
                                             : std::to_string(written) + " of its " + std::to_string(fileCount) +
                                                   " VOB files";
    return QString::fromStdString("This will save the changes of " + Counted(spus, "SPU") + " of the set to " +
                                  where + ". Undo last save in the context menu takes it back.\nProceed?");
}

QString CTesseraDlg::RevertQuestion(const std::vector<CSubpic*>& spus)
{
    const int modified =
        static_cast<int>(std::count_if(spus.begin(), spus.end(), [](const CSubpic* s) { return s->modified != 0; }));
    return QString::fromStdString("This will undo the unsaved changes of the " + Counted(static_cast<long long>(spus.size()), "selected SPU") +
                                  " (" + std::to_string(modified) + (modified == 1 ? " is" : " are") +
                                  " modified); the SPUs not selected keep theirs... Proceed?");
}

QString CTesseraDlg::CloseQuestion() const
{
    int modified = 0;
    const int count = spuCount.load(std::memory_order_acquire);
    for (int k = 0; k < count; ++k)
        if (Spu(k) && Spu(k)->modified) ++modified;
    return QString::fromStdString("You have modified " + Counted(modified, "SPU") +
                                  " and not saved " + (modified == 1 ? "it" : "them") + "... Save before quitting?");
}

bool CTesseraDlg::Confirm(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tessera"), text, QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

std::vector<CSubpic*> CTesseraDlg::SelectedSpus() const
{
    // Rows selected in the caption table, when it is shown; the boxes'
    // selection otherwise.
    if (captionTable && tableShown && CUiQueue::OnUiThread()) {
        std::vector<CSubpic*> rows = captionTable->SelectedSpus();
        if (!rows.empty()) return rows;
    }
    std::vector<CSubpic*> out;
    const int count = selectionCount.load(std::memory_order_acquire);
    out.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) out.push_back(Selected(k));
    return out;
}

void CTesseraDlg::OnApply()
{
    if (jobRunning.load() || readOnly) return;
    moveAmount.store(moveSlider->value() - MOVE_NONE);
    jobSpus = SelectedSpus();
    jobCurrent = currentSpu;
    // The current SPU's whole edit: its move, sideways move, colours,
    // contrast and forced display.
    jobEdit = currentSpu ? EditOf(currentSpu) : WholeEdit{};
    jobEdit.lines = moveAmount.load();
    StartJob(&CTesseraDlg::ApplyJob);
}

void CTesseraDlg::OnRevertAll()
{
    if (jobRunning.load() || readOnly) return;
    jobSpus = SelectedSpus();
    if (!Confirm(RevertQuestion(jobSpus))) return;
    StartJob(&CTesseraDlg::RevertJob);
}

void CTesseraDlg::OnSave()
{
    if (jobRunning.load() || readOnly) return;
    // No SPU differs from its packs: nothing to ask, write or record; the
    // status line says so.
    if (!AnyModified()) {
        ShowResult(SaveResult(0, 0, 0));
        return;
    }
    if (!Confirm(SaveQuestion())) return;
    StartJob(&CTesseraDlg::SaveJob);
}

void CTesseraDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId || timerId == 0) {
        QDialog::timerEvent(event);
        return;
    }
    OnTimerTick();
}

void CTesseraDlg::OnTimerTick()
{
    if (closing.load()) return;
    const int state = jobState.load();
    QString line1;
    switch (state) {
    case JOB_SCANNING: line1 = QStringLiteral("Scanning VOB file(s)"); break;
    case JOB_DONE: line1 = QStringLiteral("Done..."); break;
    case JOB_ABORTED: line1 = QStringLiteral("Aborted"); break;
    default: break;
    }
    const QString status = QString::fromLocal8Bit(StatusTextSnapshot().c_str());
    if (state == JOB_SCANNING) SetProgress(static_cast<int>(scanPercent.load()), line1, status);
    if (state == JOB_APPLYING || state == JOB_REVERTING || state == JOB_SAVING || state == JOB_UNDOING ||
        state == JOB_FINDING || state == JOB_EXPORTING || state == JOB_RECOGNISING)
        SetProgress(jobPercent.load(), RunsToItsEnd(state), status);
    if (jobRunning.load()) {
        const int c = g_timerTicks;
        g_timerTicks = c + 1;
        if (c % 5 == 0) {
            g_timerTicks = 1;
            // An editing job may hold the SPU to show while its error box
            // waits for this thread: only the scan's refresh shows an SPU.
            const bool editing =
                state == JOB_APPLYING || state == JOB_REVERTING || state == JOB_SAVING || state == JOB_UNDOING;
            if (spuCount.load(std::memory_order_acquire) >= 2 || editing)
                RefreshSelection();
            else
                RefreshAndShow();
        }
    }
}

namespace {

// What ExportJob hears of the export: the files written and the progress;
// notes go to the status text, errors and a refusal to the error box, in
// the window's words.
class CWindowExportReport : public IExportReport {
public:
    CWindowExportReport(std::atomic<int>& percent, const std::string& folder, const char* progressWord)
        : jobPercent(percent), outDir(folder), done(progressWord)
    {
    }
    void Note(const std::string& text) override { SendStatus("%s", text.c_str()); }
    void Error(const std::string& text) override
    {
        ++errors;
        // A sentence of its own in the error box.
        std::string sentence = text;
        if (!sentence.empty()) sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
        SendError("%s", sentence.c_str());
    }
    void Refused(const std::vector<std::string>& existing) override
    {
        refused = true;
        constexpr size_t SHOWN = 5;
        std::string names;
        for (size_t i = 0; i < existing.size() && i < SHOWN; ++i)
            names += "\n" + std::filesystem::path(existing[i]).filename().string();
        if (existing.size() > SHOWN) names += "\nand " + std::to_string(existing.size() - SHOWN) + " more";
        SendError("%s to write exist already in %s:%s\n\nNothing was exported. Tick \"Overwrite existing files\" to "
                  "replace them.",
                  existing.size() == 1 ? "One of the files" : (std::to_string(existing.size()) + " of the files").c_str(),
                  outDir.c_str(), names.c_str());
    }
    void Written(const std::string&) override { ++written; }
    void Progress(size_t finished, size_t count) override
    {
        jobPercent.store(count ? static_cast<int>(finished * 100 / count) : 0);
        SendStatus("%zu of %zu SPUs %s", finished, count, done);
    }

    std::atomic<int>& jobPercent;
    std::string outDir;
    const char* done;  // "done", "recognised"
    int written = 0, errors = 0;
    bool refused = false;
};

}  // namespace

void CTesseraDlg::OnExport()
{
    if (!CanExport()) return;
    std::vector<CSubpic*> rows;
    if (captionTable && tableShown) rows = captionTable->SelectedSpus();
    const int total = spuCount.load(std::memory_order_acquire);
    const int counts[CExportDlg::SCOPE_COUNT] = {static_cast<int>(rows.size()), selectionCount.load(), total};
    QString folder = QString::fromStdString(exportFolder);
    // Not into the set's own folder: a DVD's files stay among themselves.
    if (folder.isEmpty()) folder = QDir::homePath();
    CExportDlg box(this, folder, counts);
    if (box.exec() != QDialog::Accepted || !CanExport()) return;
    std::vector<CSubpic*> spus;
    switch (box.Chosen()) {
    case CExportDlg::TABLE_ROWS: spus = rows; break;
    case CExportDlg::SELECTION:
        for (int k = 0; k < selectionCount.load(std::memory_order_acquire); ++k) spus.push_back(Selected(k));
        break;
    default:
        for (int k = 0; k < total; ++k) spus.push_back(Spu(k));
        break;
    }
    // In the set's order, as tessera-cli export writes them, however the
    // table is sorted.
    std::sort(spus.begin(), spus.end(), [](const CSubpic* a, const CSubpic* b) { return a->number < b->number; });
    exportFolder = QDir::cleanPath(QDir(box.Folder()).absolutePath()).toStdString();
    jobExport = ExportRequest{};
    jobExport.format = box.Format();
    jobExport.outDir = exportFolder;
    jobExport.force = box.Overwrite();
    // A text format reads each stream in its own language, with the ink
    // decided per caption, as "Recognise text..." does.
    jobTextExport = TextExportRequest{};
    jobTextExport.format = box.Format();
    jobTextExport.outDir = exportFolder;
    jobTextExport.force = box.Overwrite();
    jobTextExport.forcedOnly = box.ForcedOnly();
    jobTextExport.cache = &ocrTexts;
    // With a title chosen, the selection (and the table, which shows it) is
    // exported in that title only, as --title does: not also in the other
    // titles that share some of its SPUs.
    if (const int title = ChosenTitle(); title > 0 && box.Chosen() != CExportDlg::EVERY_SPU) {
        jobExport.takesPlace = [title](const TitlePlace& place) { return place.title == title; };
        jobTextExport.takesPlace = jobExport.takesPlace;
    }
    jobSpus = std::move(spus);
    StartJob(&CTesseraDlg::ExportJob);
}

int CTesseraDlg::ExportJob(CTesseraDlg* dlg)
{
    dlg->BeginJob();
    dlg->jobState.store(JOB_EXPORTING);
    dlg->ShowJobTitle("Exporting", JOB_EXPORTING);
    SetStatusText("Exporting");
    CErrorBox::BeginBatch();
    const bool textFormat = IsTextFormat(dlg->jobExport.format);
    ExportRequest request = dlg->jobExport;
    request.stop = &dlg->abortRequested;
    CWindowExportReport report(dlg->jobPercent, request.outDir, textFormat ? "recognised" : "done");
    TextExportResult read;
    if (textFormat) {
        TextExportRequest textRequest = dlg->jobTextExport;
        textRequest.stop = &dlg->abortRequested;
        // ocrTexts changes only on the window's thread, after this job.
        ExportText(*dlg, dlg->jobSpus, textRequest, report, read);
        std::vector<std::pair<uint64_t, std::string>> found;
        for (const TextExportCaption& c : read.captions)
            if (!c.cached && c.key) found.emplace_back(c.key, c.text);
        // What was read is kept, stopped or not, and even when the window is
        // closing.
        dlg->KeepTexts(found);
    } else {
        ExportSpus(*dlg, dlg->jobSpus, request, report);
    }
    const bool stopped = dlg->abortRequested.load();
    CErrorBox::EndBatch();
    dlg->jobFailures.store(report.errors);
    dlg->EndJob();
    if (dlg->closing.load()) return 0;
    std::string text;
    if (report.refused)
        text = "Export refused: files of that name exist in " + request.outDir;
    else
        text = std::string(stopped ? "Export stopped: " : "Exported: ") + Counted(report.written, "file") +
               " written to " + request.outDir + (report.errors ? ", " + Counted(report.errors, "error") : "");
    if (textFormat && !report.refused && !read.captions.empty()) {
        // How many were read now, how many taken from the cache, and how
        // many a user should look at.
        int cached = 0;
        for (const TextExportCaption& c : read.captions) cached += c.cached;
        text += " (" + Counted(static_cast<int>(read.captions.size()), "caption") + ", " + std::to_string(cached) +
                " from the cache" + (read.toCheck ? ", " + std::to_string(read.toCheck) + " to check" : "") + ")";
    }
    dlg->ShowResult(JobResult{text, ""});
    if (report.refused || report.written == 0) return 0;
    const QString said = QString::fromStdString(text), folder = QString::fromStdString(request.outDir);
    // The box runs its own event loop: from the window's queue.
    dlg->RunOnUi([dlg, said, folder] { QTimer::singleShot(0, dlg, [dlg, said, folder] { dlg->ShowExported(said, folder); }); });
    return 0;
}

void CTesseraDlg::ShowExported(const QString& text, const QString& folder)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Tessera"), text, QMessageBox::Close, this);
    QPushButton* open = box.addButton(QStringLiteral("&Open folder"), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Close);
    box.exec();
    if (box.clickedButton() == open) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
