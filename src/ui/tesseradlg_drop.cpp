// Opening a VOB set: the files dropped on the window, or named on the
// command line, checked by name and by their first bytes, put in the order of
// their VOB numbers and opened; then the scan and the preview start.
#include <cerrno>
#include <cstdio>
#include <string>

#include "catalog/vobset.h"
#include "common/sinks.h"
#include "spu/subpic.h"
#include "ui/scandlg.h"
#include "ui/tesseradlg.h"
#include "ui/videopreview.h"

namespace {

// The error box, with the whole text: a refusal may name two long paths.
void ShowError(const std::string& text) { g_errorSink.load(std::memory_order_acquire)(text.c_str()); }

}  // namespace

void CTesseraDlg::OnDropFiles(const std::vector<std::string>& paths)
{
    // The reset must never run under a job, from StartScan on.
    if (jobRunning.load() || !acceptingDrops || paths.empty()) return;
    // A scan that has ended may still be setting the title of its set.
    JoinWorker();
    raise();
    activateWindow();

    // The set's rules and the look at each file are tessera-cli's too; a
    // refused set changes nothing.
    CVobSet set;
    for (const std::string& path : paths) {
        if (set.Add(path.c_str()) != 0) {
            ShowError(set.Error());
            return;
        }
    }
    const std::vector<std::string> ordered = set.Ordered();
    if (ordered.empty()) {
        ShowError(set.Error());
        return;
    }

    // The reset would lose every move not saved yet.
    bool anyModified = false;
    const int count = spuCount.load(std::memory_order_acquire);
    for (int k = 0; k < count && !anyModified; ++k) anyModified = Spu(k)->modified != 0;
    if (anyModified && !Confirm(QStringLiteral("You have modified some of the SPUs... Discard the changes?"))) return;

    Reset();
    for (const std::string& path : ordered) {
        if (AddFile(path.c_str()) == -1) {
            // Held by another program: the catalog has said so.
            if (errno == EWOULDBLOCK) return;
            char text[FILE_PATH_SIZE + 64];
            std::snprintf(text, sizeof text, OPEN_ERROR_FORMAT, path.c_str());
            ShowError(text);
            return;
        }
        setWindowTitle(QString::fromLocal8Bit(path.c_str()));
    }

    EnableJobButtons(true);
    SetProgress(0, QString(), QString());
    scanDlg->ShowOver(this);
    // The preview opens the set before the scan starts, so that the first SPU
    // the scan lists is shown over its own picture.
    if (preview) preview->OpenFiles(filePaths[0], true, true);
    StartScan();
}
