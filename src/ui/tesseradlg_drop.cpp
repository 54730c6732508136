// Opening a VOB set: the files dropped on the window, or named on the
// command line (or a folder's title set), checked by name and by their first
// bytes, put in the order of their VOB numbers and opened; then the scan and
// the preview start.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

// Before Qt's headers, whose "slots" would change its member's name.
#include "catalog/vobfolder.h"
#include "catalog/vobset.h"
#include "common/setfile.h"
#include "common/sinks.h"
#include "spu/subpic.h"
#include "ui/scandlg.h"
#include "ui/tesseradlg.h"
#include "ui/titlesetchooser.h"
#include "ui/videopreview.h"

namespace {

// The error box, with the whole text: a refusal may name two long paths.
void ShowError(const std::string& text) { g_errorSink.load(std::memory_order_acquire)(text.c_str()); }

}  // namespace

QString CTesseraDlg::ReadOnlyTitle() const
{
    return readOnly ? QStringLiteral(" -- ") + QString::fromUtf8(readOnlyReason.c_str()) : QString();
}

bool CTesseraDlg::ChooseTitleSet(const std::string& folder, std::vector<std::string>& chosenFiles)
{
    const std::vector<TitleSetFiles> sets = TitleSetsInFolder(folder);
    const QString name = QString::fromLocal8Bit(folder.c_str());
    if (sets.empty()) {
        ShowError(folder + " holds no VOB files");
        return false;
    }
    int chosen = 0;
    if (sets.size() > 1) {
        // Each with what its IFO says: its titles and subtitle streams.
        std::vector<TitleSetFiles> described = sets;
        DescribeTitleSets(described);
        QStringList labels;
        for (const TitleSetFiles& set : described) {
            QString text = QString::fromStdString(set.label);
            for (const std::string& detail : set.details) text += QStringLiteral("\n    ") + QString::fromStdString(detail);
            labels << text;
        }
        chosen = CTitleSetChooser::Ask(this, name, labels);
        if (chosen < 0) return false;
    }
    chosenFiles = sets[static_cast<size_t>(chosen)].paths;
    return true;
}

void CTesseraDlg::OnDropFiles(const std::vector<std::string>& dropped)
{
    // The reset must never run under a job, from StartScan on, nor inside
    // another drop (its question or title set box, or a wait of its own).
    if (handlingDrop || jobRunning.load() || !acceptingDrops || dropped.empty()) return;
    handlingDrop = true;
    const std::shared_ptr<void> handled(nullptr, [this](void*) { handlingDrop = false; });
    // A lone folder, or a disc image, stands for the files of one of its
    // title sets.
    std::vector<std::string> paths = dropped;
    std::error_code notFolder;
    if (dropped.size() == 1) {
        if (const std::string problem = DiscImageProblem(dropped[0].c_str()); !problem.empty()) {
            ShowError("Error: " + problem);
            return;
        }
        if ((std::filesystem::is_directory(dropped[0], notFolder) || IsDiscImage(dropped[0].c_str())) &&
            !ChooseTitleSet(dropped[0], paths))
            return;
    }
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
    if (AnyModified() && !Confirm(QStringLiteral("You have modified some of the SPUs... Discard the changes?"))) return;

    Reset();
    // A set this window may not write (its mode, a read-only mount, another
    // program's lock) opens for reading alone: it can be browsed, looked at
    // and exported, never edited. A failed open keeps no file and no lock.
    OpenFailure failure;
    if (OpenFiles(ordered, OPEN_WRITE_OR_READ, &failure) != 0) {
        ShowError(failure.reason.empty() ? "Error opening " + failure.path + ": " + std::strerror(failure.error)
                                         : "Error: " + failure.reason);
        return;
    }
    readOnly = !readOnlyReason.empty();
    setWindowTitle(QString::fromLocal8Bit(filePaths[fileCount - 1]) + ReadOnlyTitle());

    // The file dialog starts where this set lies.
    std::string image, inner;
    const std::string folder =
        std::filesystem::path(SplitImagePath(filePaths[0], image, inner) ? image : std::string(filePaths[0]))
            .parent_path()
            .string();
    if (folder.find_first_of("\r\n") == std::string::npos) openFolder = folder;

    EnableJobButtons(true);
    SetProgress(0, QString(), QString());
    scanDlg->ShowOver(this);
    // The preview opens the set before the scan starts, so that the first SPU
    // the scan lists is shown over its own picture.
    if (preview) preview->OpenFiles(filePaths[0], true, true);
    StartScan();
}
