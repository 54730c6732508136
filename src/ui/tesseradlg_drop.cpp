// Opening a VOB set: the files dropped on the window, or named on the
// command line, checked by name, put in the order of their VOB numbers and
// opened; then the scan and the preview start.
#include <QMessageBox>
#include <QString>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <strings.h>

#include "common/paths.h"
#include "spu/subpic.h"
#include "ui/scandlg.h"
#include "ui/tesseradlg.h"
#include "ui/videopreview.h"

namespace {

// Slots of one drop: slot k takes VOB number k.
constexpr int NAME_SLOTS = 64;

void ShowMessage(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tessera"), text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

}  // namespace

void CTesseraDlg::OnDropFiles(const std::vector<std::string>& paths)
{
    // The reset must never run under a job, from StartScan on.
    if (jobRunning.load() || !acceptingDrops || paths.empty()) return;
    // A scan that has ended may still be setting the title of its set.
    JoinWorker();
    raise();
    activateWindow();

    // Whole paths: a cut one would name another file.
    std::array<std::string, NAME_SLOTS> nameSlots;
    int remembered = 0;  // the title-set number; 0 none yet, -1 after a name without one
    for (size_t g = 0; g < paths.size(); ++g) {
        const std::string& path = paths[g];
        if (strcasecmp(PathExtension(path.c_str()), ".vob") != 0) {
            ShowMessage(this, QStringLiteral("Error: I can only open VOB files"));
            return;
        }
        int titleSet = -1, vob = -1;
        const int read = std::sscanf(PathBaseName(path.c_str()), "%*[^_]_%d_%d", &titleSet, &vob);
        size_t slot;
        if (read == 2) {
            if (remembered == 0) {
                remembered = titleSet;
            } else if (titleSet != remembered) {
                ShowMessage(this, QStringLiteral("All the VOB files must come from the same VTS"));
                return;
            }
            slot = static_cast<size_t>(vob);
        } else {
            remembered = read == 1 ? titleSet : -1;
            slot = g;
        }
        // 64 name nameSlots: a larger VOB number or place refuses the drop.
        if (slot >= nameSlots.size()) {
            if (read == 2)
                ShowMessage(this, QStringLiteral("Error: the VOB number of %1 is out of range (0 to %2)")
                                      .arg(QString::fromLocal8Bit(path.c_str()))
                                      .arg(NAME_SLOTS - 1));
            else
                ShowMessage(this, QStringLiteral("Too many VOB files: at most %1 can be opened at once").arg(MAX_FILES));
            return;
        }
        nameSlots[slot] = path;
    }
    int filled = 0;
    for (const std::string& s : nameSlots) filled += s.empty() ? 0 : 1;
    if (filled > MAX_FILES) {
        ShowMessage(this, QStringLiteral("Too many VOB files: at most %1 can be opened at once").arg(MAX_FILES));
        return;
    }

    // The reset would lose every move not saved yet.
    bool anyModified = false;
    const int count = spuCount.load(std::memory_order_acquire);
    for (int k = 0; k < count && !anyModified; ++k) anyModified = Spu(k)->modified != 0;
    if (anyModified && !Confirm(QStringLiteral("You have modified some of the SPUs... Discard the changes?"))) return;

    Reset();
    for (const std::string& path : nameSlots) {
        if (path.empty()) continue;
        if (AddFile(path.c_str()) == -1) {
            // Held by another program: the catalog has said so.
            if (errno == EWOULDBLOCK) return;
            ShowMessage(this, QStringLiteral("Error opening %1\nIs the file writeable?").arg(QString::fromLocal8Bit(path.c_str())));
            return;
        }
        setWindowTitle(QString::fromLocal8Bit(path.c_str()));
    }

    EnableJobButtons(true);
    SetProgress(0, QString(), QString());
    scanDlg->show();
    // The preview opens the set before the scan starts, so that the first SPU
    // the scan lists is shown over its own picture.
    if (preview) preview->OpenFiles(filePaths[0], true, true);
    StartScan();
}
