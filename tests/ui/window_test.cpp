// The window with a title set: the drop and its name rules, the scan through
// the hooks, browsing, editing, the jobs and the close. The sets come from
// the fixture generator (real MPEG-2 video, our own SPUs, an IFO with a
// palette for every cell).
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}
#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QWindow>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/sinks.h"
#include "fixtures/authoring.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/test_util.h"
#include "fixtures/title_set.h"
#include "spu/subpic.h"
#include "ui/captiondelegate.h"
#include "ui/captiontable.h"
#include "ui/captiontablemodel.h"
#include "ui/errorbox.h"
#include "ui/scandlg.h"
#include "ui/tesseradlg.h"
#include "ui/videopreview.h"
#include "ui_test_util.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using ui_test::WaitFor;

// A 64 x 20 SPU: pattern pixels framed by emphasis 1, used from its first
// row to its last.
fixtures::SpuImage Image(int seed)
{
    fixtures::SpuImage image;
    image.width = 64;
    image.height = 20;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const bool edge = y == 0 || y == image.height - 1 || x < 2 || x >= image.width - 2;
            image.codes.push_back(edge ? 2 : ((x + seed) % 7 == 0 ? 3 : 1));
        }
    return image;
}

struct PlacedSpu {
    int vobu, stream, sy, delay;
};
// Completion order: SPU# 0 .. 5. Stream 1 has none, V/CIDs 1/1, 1/2, 2/1.
const PlacedSpu SET_SPUS[] = {{0, 0, 400, 100}, {1, 0, 300, -1}, {2, 0, 440, 200},
                              {3, 2, 60, 100},  {4, 0, 500, 100}, {5, 2, 80, 100}};

// With `unmovable`, the SPUs of stream 0x22 have no Set Display Area: Move
// refuses them.
fixtures::TitleSetRecord WriteSet(const std::string& dir, bool unmovable = false)
{
    fixtures::TitleSetDesc d;
    d.cells = {{1, 1, 2}, {1, 2, 2}, {2, 1, 2}};
    int seed = 0;
    for (const PlacedSpu& s : SET_SPUS) {
        fixtures::SpuDesc sd;
        sd.image = Image(seed++);
        sd.sx = 100;
        sd.sy = static_cast<uint16_t>(s.sy);
        sd.stopDelay = s.delay;
        sd.displayArea = !(unmovable && s.stream == 2);
        fixtures::SpuPlacement p;
        p.vobu = s.vobu;
        p.stream = s.stream;
        p.bytes = fixtures::EncodeSpu(sd);
        d.spus.push_back(p);
    }
    return fixtures::WriteTitleSet(dir, d);
}

// Every test writes its set (ctest runs them in processes of their own) and
// works on copies of it.
std::vector<std::string> CopySet(const fixtures::TitleSetRecord& master, const std::string& dir)
{
    fs::create_directories(dir);
    std::vector<std::string> out;
    for (const std::string& p : master.vobPaths) {
        const fs::path to = fs::path(dir) / fs::path(p).filename();
        fs::copy_file(p, to, fs::copy_options::overwrite_existing);
        out.push_back(to.string());
    }
    const std::string& ifo = master.ifoPath;
    if (!ifo.empty()) fs::copy_file(ifo, fs::path(dir) / fs::path(ifo).filename(), fs::copy_options::overwrite_existing);
    return out;
}

QLineEdit* Field(CTesseraDlg& dlg, int id) { return static_cast<QLineEdit*>(dlg.Control(id)); }

std::vector<std::pair<QString, QColor>> PanelLines(const CTesseraDlg& dlg)
{
    std::vector<std::pair<QString, QColor>> out;
    for (QTextBlock b = dlg.infoPanel->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text().isEmpty()) continue;
        out.emplace_back(b.text(), b.begin().fragment().charFormat().foreground().color());
    }
    return out;
}

// The file position of byte `offset` of an SPU.
int64_t FilePosition(const CSubpic& spu, int offset)
{
    int done = 0;
    for (int i = 0; i < spu.packCount; ++i) {
        const int n = 2024 - spu.packHeaderLength[i];
        if (offset < done + n) return int64_t(spu.packLba[i]) * 2048 + 24 + spu.packHeaderLength[i] + (offset - done);
        done += n;
    }
    return -1;
}

// Every file position a move may change: the arguments of Set Display Area
// and Set field offsets.
std::set<int64_t> MovableBytes(const CSubpic& spu)
{
    std::set<int64_t> out;
    for (auto [code, count] : {std::pair<uint8_t, int>{CMD_SET_DISPLAY_AREA, 6}, {CMD_SET_FIELD_OFFSETS, 4}}) {
        const int k = spu.FindCommand(code, 0);
        for (int i = 1; k >= 0 && i <= count; ++i) out.insert(FilePosition(spu, k + i));
    }
    return out;
}

std::set<int64_t> Differences(const Bytes& a, const Bytes& b)
{
    std::set<int64_t> out;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) out.insert(static_cast<int64_t>(i));
    return out;
}

// tessera-cli move on `paths`: what the window's save must leave on disk.
void CliMove(const std::vector<std::string>& paths, const std::string& args)
{
    std::string cmd = std::string(TESSERA_CLI) + " move " + args + " --write";
    for (const auto& p : paths) cmd += " '" + p + "'";
    cmd += " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Answers the next modal box with `button` and records its text.
void Answer(QMessageBox::StandardButton button, QString* text = nullptr, int* seen = nullptr)
{
    ui_test::AnswerNextModal(
        [button, text](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            if (text) *text = box->text();
            ASSERT_NE(box->button(button), nullptr) << box->text().toStdString();
            box->button(button)->click();
        },
        seen);
}

// Opens the window's context menu, records the entry `text` (checked,
// enabled) and chooses it when it is enabled and `choose` is set.
void FromContextMenu(CTesseraDlg& dlg, const QString& text, bool choose, bool* checked = nullptr,
                     bool* enabled = nullptr)
{
    bool found = false;
    auto* timer = ui_test::NewAnswerTimer();
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        ui_test::Answered(timer);
        for (QAction* a : menu->actions()) {
            if (a->text() != text) continue;
            found = true;
            if (checked) *checked = a->isChecked();
            if (enabled) *enabled = a->isEnabled();
            if (choose && a->isEnabled()) {
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        menu->hide();
    });
    timer->start();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), dlg.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&dlg, &event);
    EXPECT_TRUE(found) << text.toStdString();
}

// Runs `action` and counts the message boxes that came up meanwhile; each is
// cancelled, so that the action can go on.
int BoxesDuring(const std::function<void()>& action)
{
    int boxes = 0;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        ++boxes;
        if (QAbstractButton* cancel = box->button(QMessageBox::Cancel))
            cancel->click();
        else
            box->reject();
    });
    watch.start();
    action();
    return boxes;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_util::ScratchDir(std::string("ui_window_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        setenv("APPDATA", dir.c_str(), 1);
        // The saves' undo journals (the window's and tessera-cli's) go here.
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        iniPath = dir + "/ui_window_test.ini";
        fs::create_directories(dir + "/master");
        master = WriteSet(dir + "/master");
        paths = CopySet(master, dir + "/set");
        // Error boxes from the workers are recorded, not shown.
        CErrorBox::SetPresenter([this](const QString& text) { errors.push_back(text); });
    }
    void TearDown() override
    {
        CErrorBox::SetPresenter({});
        unsetenv("APPDATA");
        unsetenv("XDG_DATA_HOME");
    }

    // Drops the set and waits for the scan to end and the window to show it.
    void Open(CTesseraDlg& dlg, const std::vector<std::string>& files)
    {
        dlg.OnDropFiles(files);
        ASSERT_TRUE(WaitFor([&] { return dlg.jobRunning.load() == 0 && dlg.windowTitle().contains(" found"); }));
    }
    void Open(CTesseraDlg& dlg) { Open(dlg, paths); }

    void WaitForJob(CTesseraDlg& dlg)
    {
        ASSERT_TRUE(WaitFor([&] { return dlg.jobRunning.load() == 0 && dlg.scanDlg->isHidden(); }));
    }

    // Types into field 1017 and presses Enter, in the active window (the
    // progress dialog of a job may have taken the activation).
    void TypeMove(CTesseraDlg& dlg, const char* text)
    {
        QApplication::setActiveWindow(&dlg);
        QLineEdit* field = Field(dlg, 1017);
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
        field->setText(QString::fromUtf8(text));
        QTest::keyClick(field, Qt::Key_Return);
    }

    std::string dir, iniPath;
    fixtures::TitleSetRecord master;
    std::vector<std::string> paths;
    std::vector<QString> errors;
};

}  // namespace

TEST_F(WindowTest, DropScansTheSetAndShowsTheFirstSpuInItsColours)
{
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    EXPECT_EQ(dlg.windowTitle(), QString::fromStdString(paths[0]) + " ... -- 6 SPUs found");
    EXPECT_EQ(dlg.fileCount, 1);

    QStringList streams, vcids;
    for (int i = 0; i < dlg.streamCombo->count(); ++i) streams << dlg.streamCombo->itemText(i);
    for (int i = 0; i < dlg.vcidCombo->count(); ++i) vcids << dlg.vcidCombo->itemText(i);
    EXPECT_EQ(streams, QStringList({"All Streams", "0x20", "0x21", "0x22"}));
    EXPECT_EQ(vcids, QStringList({"All VCID", "1/1", "1/2", "2/1"}));
    EXPECT_EQ(dlg.streamCombo->currentIndex(), 0);
    EXPECT_EQ(Field(dlg, 1021)->text(), "6 SPUs");
    EXPECT_FALSE(dlg.positionSlider->isHidden());
    EXPECT_EQ(dlg.positionSlider->maximum(), 5);
    EXPECT_FALSE(dlg.Control(1013)->isHidden());
    EXPECT_TRUE(dlg.scanDlg->isHidden());
    for (int id : {1028, 1029, 1030}) EXPECT_TRUE(dlg.Control(id)->isEnabled()) << id;
    EXPECT_FALSE(dlg.revertButton->isEnabled()) << "nothing is modified";

    ASSERT_EQ(dlg.currentSpu, dlg.Spu(0));
    const auto lines = PanelLines(dlg);
    ASSERT_GE(lines.size(), 8u);
    const QColor blue(0, 0, 255), red(255, 0, 0), black(0, 0, 0);
    const std::pair<QString, QColor> head[] = {{"SPU# = 0", blue},          {"StreamID = 0x20", blue},
                                               {QString("LBA = %1").arg(dlg.Spu(0)->packLba[0]), blue},
                                               {"V/CID = 1/1", blue},       {"Duration = 1.138s", blue},
                                               {"", blue},                  {"File = VTS_01_1.VOB", blue},
                                               {"DCSQT: 0", red},           {"  Start", black}};
    for (size_t i = 0; i < std::size(head); ++i) {
        if (i != 5) {
            EXPECT_EQ(lines[i], head[i]) << i;
        }
    }
    // The title times: H:MM:SS.mmm, the end after the second sequence's 1.138 s.
    const TitleTimes times = dlg.TimesOf(dlg.Spu(0));
    ASSERT_TRUE(times.known);
    EXPECT_EQ(times.end - times.start, 100 * 1024);
    EXPECT_EQ(lines[5], std::make_pair(QString("Start = %1  End = %2")
                                           .arg(QString::fromStdString(FormatTitleTime(times.start)),
                                                QString::fromStdString(FormatTitleTime(times.end))),
                                       blue));
    EXPECT_TRUE(QRegularExpression("^Start = \\d:\\d\\d:\\d\\d\\.\\d\\d\\d  End = ").match(lines[5].first).hasMatch())
        << lines[5].first.toStdString();
    for (const auto& [text, colour] : lines) {
        if (text.startsWith("DCSQT")) {
            EXPECT_EQ(colour, red) << text.toStdString();
        } else if (text.startsWith(' ')) {
            EXPECT_EQ(colour, black) << text.toStdString();
        }
    }
    // The overlay of the first SPU is composed, with its CLUT.
    EXPECT_GT(dlg.OverlayGeneration(), 0u);
    EXPECT_EQ(dlg.ignoreClutCheck->text(), "Ignore CLUT");
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
}

namespace {

// Stops the scan from the progress dialog, on the window's thread, once the
// scan has listed its second SPU (the scan waits meanwhile): with Esc, or with
// a click on "Abort!".
class StopAtSecondSpu : public CTesseraDlg {
public:
    explicit StopAtSecondSpu(bool byClick) : click(byClick) {}
    ~StopAtSecondSpu() override { StopJob(); }
    void OnSpuAdded(int stream, int indexInStream) override
    {
        CTesseraDlg::OnSpuAdded(stream, indexInStream);
        if (spuCount.load() != 2) return;
        RunOnUi([this] {
            if (!click) {
                QTest::keyClick(scanDlg, Qt::Key_Escape);
                return;
            }
            QWidget* abort = scanDlg->Control(IDC_ABORT);
            QTest::mouseClick(scanDlg->windowHandle(), Qt::LeftButton, {}, abort->geometry().center());
        });
    }

private:
    bool click;
};

}  // namespace

TEST_F(WindowTest, AStoppedScanSaysWhereItStopped)
{
    for (bool byClick : {false, true}) {
        SCOPED_TRACE(byClick ? "Abort!" : "Esc");
        StopAtSecondSpu dlg(byClick);
        dlg.show();
        Open(dlg);
        const int at = static_cast<int>(dlg.scanPercent.load());
        EXPECT_GT(at, 0);
        EXPECT_LT(at, 100);
        EXPECT_EQ(dlg.windowTitle(), QString::fromStdString(paths[0]) +
                                         QString(" ... -- 2 SPUs found -- scan stopped at %1 %").arg(at));
        EXPECT_EQ(StatusTextSnapshot(), "Scan stopped at " + std::to_string(at) + " %: 2 SPUs found");
        EXPECT_EQ(Field(dlg, 1021)->text(), "2 SPUs");
        EXPECT_EQ(dlg.jobState.load(), JOB_IDLE);
        EXPECT_TRUE(dlg.scanDlg->isHidden());
        EXPECT_EQ(dlg.scanDlg->windowTitle(), "Scanning");
    }
    // A scan that runs to its end says nothing of the kind.
    CTesseraDlg whole;
    whole.show();
    Open(whole);
    EXPECT_EQ(whole.windowTitle(), QString::fromStdString(paths[0]) + " ... -- 6 SPUs found");
}

// The set in two files with 64 MiB of bytes that are no packs at the end of
// the first: the scan lists three SPUs, crawls a while, then lists three more.
static std::vector<std::string> SlowSet(const fixtures::TitleSetRecord& master, const std::string& dir)
{
    fs::create_directories(dir);
    const Bytes all = ReadBytes(master.vobPaths.at(0));
    const size_t cut = static_cast<size_t>(master.navs.at(3).index) * 2048;
    const std::vector<std::string> out = {dir + "/VTS_01_1.VOB", dir + "/VTS_01_2.VOB"};
    {
        std::ofstream first(out[0], std::ios::binary);
        first.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(cut));
        const std::vector<char> zeros(1 << 20, 0);
        for (int i = 0; i < 64; ++i) first.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    std::ofstream second(out[1], std::ios::binary);
    second.write(reinterpret_cast<const char*>(all.data() + cut), static_cast<std::streamsize>(all.size() - cut));
    return out;
}

TEST_F(WindowTest, BrowsingWhileTheScanRunsAndLists)
{
    const std::vector<std::string> files = SlowSet(master, dir + "/slow");
    CTesseraDlg dlg;
    dlg.show();
    dlg.OnDropFiles(files);
    // Keys, filters and F5 while the scan goes on; the timer refreshes.
    int round = 0;
    ASSERT_TRUE(WaitFor([&] {
        const Qt::Key keys[] = {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_F5};
        QTest::keyClick(&dlg, keys[round % 4]);
        if (round % 7 == 0) static_cast<QPushButton*>(dlg.Control(round % 14 ? 1026 : 1027))->click();
        ++round;
        return dlg.jobRunning.load() == 0 && dlg.windowTitle().contains(" found");
    }));
    EXPECT_EQ(dlg.windowTitle(), QString::fromStdString(files[0]) + " ... -- 6 SPUs found");
    dlg.streamCombo->setCurrentIndex(0);
    EXPECT_EQ(Field(dlg, 1021)->text(), "6 SPUs");
    EXPECT_GT(round, 2) << "the scan should have taken a few rounds";
}

namespace {

// Holds the scan for 1.1 s after its second SPU, long enough for the timer's
// progress and its refresh once a second.
class PauseAtSecondSpu : public CTesseraDlg {
public:
    ~PauseAtSecondSpu() override { StopJob(); }
    void OnSpuAdded(int stream, int indexInStream) override
    {
        CTesseraDlg::OnSpuAdded(stream, indexInStream);
        if (spuCount.load() == 2) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
};

}  // namespace

// What the scan of a window that is gone had reached.
struct ScanEnd {
    int state = -1;
    int spus = -1;
};

// Holds the scan at its second SPU until the window asks it to stop, so that
// how long the close takes (a loaded machine, ThreadSanitizer) cannot let a
// third SPU in.
class RecordingScanEnd : public CTesseraDlg {
public:
    explicit RecordingScanEnd(ScanEnd* out) : end(out) {}
    ~RecordingScanEnd() override { StopJob(); }
    void OnSpuAdded(int stream, int indexInStream) override
    {
        CTesseraDlg::OnSpuAdded(stream, indexInStream);
        if (spuCount.load() != 2) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!abortRequested.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void Scan() override
    {
        CTesseraDlg::Scan();
        end->state = jobState.load();
        end->spus = spuCount.load();
    }

private:
    ScanEnd* end;
};

TEST_F(WindowTest, ClosingDuringAScanStopsIt)
{
    ScanEnd end;
    {
        RecordingScanEnd dlg(&end);
        dlg.show();
        dlg.OnDropFiles(paths);
        ASSERT_TRUE(WaitFor([&] { return dlg.spuCount.load() == 2; }));
        EXPECT_EQ(BoxesDuring([&] { EXPECT_TRUE(dlg.close()); }), 0) << "nothing is modified: no question";
        EXPECT_TRUE(fs::exists(iniPath));
    }
    // The destruction's abort request stopped the scan at its next pack.
    EXPECT_EQ(end.state, JOB_ABORTED);
    EXPECT_EQ(end.spus, 2);
}

TEST_F(WindowTest, TheTimerShowsTheScansProgressAndRefreshesTheLists)
{
    PauseAtSecondSpu dlg;
    dlg.show();
    dlg.OnDropFiles(paths);
    QString line1;
    int percent = -1;
    bool refreshed = false, abortEnabled = false;
    ASSERT_TRUE(WaitFor([&] {
        if (dlg.jobState.load() == JOB_SCANNING && dlg.spuCount.load() == 2) {
            line1 = static_cast<QLineEdit*>(dlg.scanDlg->Control(1003))->text();
            percent = dlg.scanDlg->progress->value();
            abortEnabled = dlg.scanDlg->Control(IDC_ABORT)->isEnabled();
            refreshed = refreshed || Field(dlg, 1021)->text() == "2 SPUs";
        }
        return dlg.jobRunning.load() == 0 && dlg.windowTitle().contains(" found");
    }));
    EXPECT_EQ(line1, "Scanning VOB file(s)");
    EXPECT_TRUE(abortEnabled) << "the scan stops at Abort!";
    EXPECT_GT(percent, 0);
    EXPECT_LT(percent, 100);
    EXPECT_TRUE(refreshed) << "the selection follows the scan once a second";
    EXPECT_EQ(Field(dlg, 1021)->text(), "6 SPUs");
}

// A place stored while the dialog was on another screen, or under the main
// window: the dialog comes up on the main window's screen, above it.
TEST_F(WindowTest, TheProgressDialogComesUpAboveTheWindowOnItsScreen)
{
    std::ofstream(iniPath) << "[ui_window_test]\nScanWindowPos=5000 4000 300 120\n";
    {
        PauseAtSecondSpu dlg;
        dlg.show();
        dlg.OnDropFiles(paths);
        ASSERT_TRUE(WaitFor([&] { return dlg.scanDlg->isVisible(); }));
        EXPECT_TRUE(dlg.scanDlg->testAttribute(Qt::WA_Moved)) << "the stored place was read";
        const QRect room = dlg.screen()->availableGeometry();
        const QRect placed = dlg.scanDlg->frameGeometry();
        EXPECT_TRUE(room.contains(placed)) << placed.x() << "," << placed.y();
        EXPECT_LT((placed.center() - dlg.frameGeometry().center()).manhattanLength(), placed.height())
            << "over the window's middle";
        EXPECT_EQ(dlg.scanDlg->windowHandle()->transientParent(), dlg.windowHandle()) << "kept above the window";
        ASSERT_TRUE(WaitFor([&] { return dlg.jobRunning.load() == 0 && dlg.windowTitle().contains(" found"); }));
    }

    // A place on the screen is kept as it was stored.
    std::ofstream(iniPath) << "[ui_window_test]\nScanWindowPos=40 30 300 120\n";
    CTesseraDlg kept;
    kept.show();
    Open(kept);
    EXPECT_EQ(kept.scanDlg->frameGeometry().topLeft(), QPoint(40, 30));
}

TEST_F(WindowTest, FilesNamedOnTheCommandLineOpenAsADrop)
{
    CTesseraDlg dlg;
    dlg.RememberFiles(paths);
    EXPECT_EQ(dlg.fileCount, 0) << "opened once the event loop runs";
    ASSERT_TRUE(WaitFor([&] { return dlg.windowTitle().contains(" found") && dlg.jobRunning.load() == 0; }));
    EXPECT_EQ(dlg.windowTitle(), QString::fromStdString(paths[0]) + " ... -- 6 SPUs found");
    EXPECT_EQ(PanelLines(dlg).at(0).first, "SPU# = 0");

    // A name of a file that is not there: said as tessera-cli says it.
    const std::string gone = dir + "/gone/VTS_01_1.VOB";
    CTesseraDlg missing;
    missing.RememberFiles({gone});
    ASSERT_TRUE(WaitFor([&] { return !errors.empty(); }, 3000));
    EXPECT_EQ(errors[0].toStdString(), "Error: cannot find " + gone);
    EXPECT_EQ(missing.fileCount, 0);
}

TEST_F(WindowTest, QtDropsOfLocalFilesReachTheDropHandler)
{
    CTesseraDlg dlg;
    dlg.show();
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &dropped);
        return true;
    };
    EXPECT_FALSE(drop({QUrl("https://example.org/VTS_01_1.VOB")}));
    dlg.jobRunning.store(1);  // as StartScan leaves it until its worker runs
    EXPECT_FALSE(drop({QUrl::fromLocalFile(QString::fromStdString(paths[0]))}));
    dlg.jobRunning.store(0);
    EXPECT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(paths[0]))}));
    ASSERT_TRUE(WaitFor([&] { return dlg.windowTitle().contains("6 SPUs found") && dlg.jobRunning.load() == 0; }));
}

TEST_F(WindowTest, BrowsingKeysArrowsAndFilters)
{
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    // Left and Right reach the window whichever control has the focus.
    QLineEdit* field = Field(dlg, 1017);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Left);
    EXPECT_EQ(dlg.positionSlider->value(), 0);
    EXPECT_EQ(dlg.currentSpu, dlg.Spu(0));
    QTest::keyClick(field, Qt::Key_Right);
    EXPECT_EQ(dlg.currentSpu, dlg.Spu(1));
    EXPECT_EQ(PanelLines(dlg).at(4).first, "Duration = infinite");
    EXPECT_EQ(field->text(), "0") << "the keys typed nothing";
    static_cast<QPushButton*>(dlg.Control(1013))->click();
    EXPECT_EQ(dlg.currentSpu, dlg.Spu(2));
    for (int i = 0; i < 5; ++i) QTest::keyClick(dlg.streamCombo, Qt::Key_Right);
    EXPECT_EQ(dlg.positionSlider->value(), 5);
    EXPECT_EQ(dlg.currentSpu, dlg.Spu(5)) << "Right at the end shows the last SPU again";
    EXPECT_EQ(dlg.streamCombo->currentIndex(), 0);
    static_cast<QPushButton*>(dlg.Control(1012))->click();
    EXPECT_EQ(dlg.currentSpu, dlg.Spu(4));

    // Next stream: 0x20 keeps four SPUs, the place kept where it can be.
    auto* nextStream = static_cast<QPushButton*>(dlg.Control(1026));
    nextStream->click();
    EXPECT_EQ(dlg.streamCombo->currentText(), "0x20");
    EXPECT_EQ(Field(dlg, 1021)->text(), "4 SPUs");
    EXPECT_EQ(dlg.currentSpu, dlg.Spu(4));

    // 0x21 has no SPUs: empty panel, no slider or arrows; the current SPU stays.
    nextStream->click();
    EXPECT_EQ(dlg.streamCombo->currentText(), "0x21");
    EXPECT_EQ(Field(dlg, 1021)->text(), "0 SPUs");
    EXPECT_TRUE(dlg.infoPanel->toPlainText().isEmpty());
    EXPECT_TRUE(dlg.positionSlider->isHidden());
    EXPECT_TRUE(dlg.Control(1012)->isHidden());
    EXPECT_TRUE(dlg.Control(1013)->isHidden());
    EXPECT_EQ(dlg.currentSpu, dlg.Spu(4));
    QTest::keyClick(&dlg, Qt::Key_Right);
    EXPECT_EQ(dlg.currentSpu, nullptr);
    EXPECT_FALSE(dlg.revertButton->isEnabled());

    nextStream->click();
    EXPECT_EQ(Field(dlg, 1021)->text(), "2 SPUs");
    EXPECT_EQ(dlg.currentSpu, dlg.Spu(3)) << "an SPU shows again after an empty selection";
    nextStream->click();
    EXPECT_EQ(dlg.streamCombo->currentText(), "0x22") << "no entry past the last stream";
    static_cast<QPushButton*>(dlg.Control(1027))->click();
    static_cast<QPushButton*>(dlg.Control(1027))->click();
    static_cast<QPushButton*>(dlg.Control(1027))->click();
    static_cast<QPushButton*>(dlg.Control(1027))->click();
    EXPECT_EQ(dlg.streamCombo->currentIndex(), 0);

    // V/CID filter through the arrows and through the combo box itself.
    auto* nextVcid = static_cast<QPushButton*>(dlg.Control(1024));
    nextVcid->click();
    EXPECT_EQ(dlg.vcidCombo->currentText(), "1/1");
    EXPECT_EQ(Field(dlg, 1021)->text(), "2 SPUs");
    for (int i = 0; i < 4; ++i) nextVcid->click();
    EXPECT_EQ(dlg.vcidCombo->currentText(), "2/1");
    static_cast<QPushButton*>(dlg.Control(1025))->click();
    EXPECT_EQ(dlg.vcidCombo->currentText(), "1/2");
    dlg.vcidCombo->setCurrentIndex(0);  // as the user's choice in the list
    EXPECT_EQ(Field(dlg, 1021)->text(), "6 SPUs");

    // The position slider shows what it is dragged to, each position once.
    dlg.positionSlider->setValue(3);
    EXPECT_EQ(dlg.currentSpu, dlg.Spu(3));

    // F5 rebuilds and shows again.
    dlg.infoPanel->clear();
    QTest::keyClick(&dlg, Qt::Key_F5);
    EXPECT_EQ(PanelLines(dlg).at(0).first, "SPU# = 3");

    // Without the video frame the SPU stands on black.
    dlg.showVideoCheck->click();
    EXPECT_EQ(dlg.showVideo, 0);
    EXPECT_EQ(dlg.currentSpu, dlg.Spu(3));
}

namespace {

// Mouse input as the window system delivers it: to the window, which hands it
// to the widget under the pointer. Points are in the window's coordinates.
void Press(CTesseraDlg& dlg, QPoint at) { QTest::mousePress(dlg.windowHandle(), Qt::LeftButton, {}, at); }
void Release(CTesseraDlg& dlg, QPoint at) { QTest::mouseRelease(dlg.windowHandle(), Qt::LeftButton, {}, at); }
void Click(CTesseraDlg& dlg, QPoint at) { QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, {}, at); }

// One notch of the wheel, away from the user (delta 120) or toward (−120).
void Wheel(CTesseraDlg& dlg, QPoint at, int delta)
{
    const QPointF global = dlg.windowHandle()->mapToGlobal(QPointF(at));
    QWheelEvent wheel(QPointF(at), global, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(dlg.windowHandle(), &wheel);
}

// The centre of a slider's handle, in the window's coordinates.
QPoint HandleCentre(const QSlider* slider)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.tickPosition = slider->tickPosition();
    option.upsideDown = false;
    option.subControls = QStyle::SC_All;
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    return slider->mapTo(slider->window(), handle.center());
}

// The centre of an editable combo box's arrow, in the window's coordinates.
QPoint ArrowCentre(const QComboBox* combo)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.subControls = QStyle::SC_All;
    const QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
    return combo->mapTo(combo->window(), arrow.center());
}

// Opens a combo box's list with a click on its arrow and clicks the entry
// `text` in it: false when no list came up or the entry is not in it.
bool PickFromList(CTesseraDlg& dlg, QComboBox* combo, const QString& text)
{
    Click(dlg, ArrowCentre(combo));
    if (!WaitFor([&] { return combo->view()->isVisible(); }, 2000)) return false;
    const int row = combo->findText(text);
    if (row < 0) return false;
    QAbstractItemView* list = combo->view();
    const QRect item = list->visualRect(list->model()->index(row, 0));
    // A release right after the list opened only ends the click that opened it.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    return WaitFor([&] { return !list->isVisible(); }, 2000);
}

}  // namespace

// The frames lie over some of the controls they hold: the mouse must reach
// the controls all the same.
TEST_F(WindowTest, TheMouseReachesTheControlsInsideTheFrames)
{
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    CSubpic* spu = dlg.Spu(0);
    ASSERT_EQ(dlg.currentSpu, spu);
    QSlider* move = dlg.moveSlider;

    // Drag the move slider's handle to the left: the SPU goes down as it goes.
    const QPoint start = HandleCentre(move);
    Press(dlg, start);
    EXPECT_TRUE(move->isSliderDown()) << "the press did not reach the handle";
    for (int dx = 4; dx <= 20; dx += 4) QTest::mouseMove(dlg.windowHandle(), start - QPoint(dx, 0));
    Release(dlg, start - QPoint(20, 0));
    EXPECT_LT(move->value(), 600);
    EXPECT_EQ(spu->moveOffset, move->value() - 600);
    EXPECT_EQ(Field(dlg, 1017)->text(), QString::number(spu->moveOffset));
    EXPECT_LT(spu->moveOffset, 0);

    // The wheel over it moves the SPU up again.
    const int before = move->value();
    Wheel(dlg, HandleCentre(move), 120);
    EXPECT_GT(move->value(), before);
    EXPECT_EQ(spu->moveOffset, move->value() - 600);

    // A click in the groove, away from the handle, pages toward the click.
    const int paged = move->value();
    Click(dlg, move->mapTo(&dlg, QPoint(move->width() - 3, move->height() / 2)));
    EXPECT_GT(move->value(), paged);

    // The position slider, outside the frames, is dragged too.
    QSlider* position = dlg.positionSlider;
    ASSERT_EQ(position->value(), 0);
    const QPoint from = HandleCentre(position);
    Press(dlg, from);
    const QPoint to = position->mapTo(&dlg, QPoint(position->width() - 2, position->height() / 2));
    QTest::mouseMove(dlg.windowHandle(), (from + to) / 2);
    QTest::mouseMove(dlg.windowHandle(), to);
    Release(dlg, to);
    EXPECT_EQ(position->value(), 5);
    EXPECT_EQ(dlg.currentSpu, dlg.Spu(5));
    // Home by key, then the same drag: the last SPU is shown again.
    QApplication::setActiveWindow(&dlg);
    QTest::keyClick(&dlg, Qt::Key_Home);
    ASSERT_EQ(dlg.currentSpu, dlg.Spu(0));
    Press(dlg, HandleCentre(position));
    QTest::mouseMove(dlg.windowHandle(), (HandleCentre(position) + to) / 2);
    QTest::mouseMove(dlg.windowHandle(), to);
    Release(dlg, to);
    EXPECT_EQ(position->value(), 5);
    EXPECT_EQ(dlg.currentSpu, dlg.Spu(5)) << "the drag back onto the last position dragged to showed nothing";

    // Both combo boxes open their lists, and a click picks an entry.
    ASSERT_TRUE(PickFromList(dlg, dlg.streamCombo, "0x22"));
    EXPECT_EQ(dlg.streamCombo->currentText(), "0x22");
    EXPECT_EQ(Field(dlg, 1021)->text(), "2 SPUs");
    ASSERT_TRUE(PickFromList(dlg, dlg.vcidCombo, "2/1"));
    EXPECT_EQ(dlg.vcidCombo->currentText(), "2/1");
    EXPECT_EQ(Field(dlg, 1021)->text(), "1 SPU");
    EXPECT_EQ(dlg.currentSpu, dlg.Spu(5));
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, MoveByFieldAndSliderThenRevertToSaved)
{
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    CSubpic* spu = dlg.Spu(0);  // rows 400..419, used from the first
    ASSERT_EQ(dlg.currentSpu, spu);
    QLineEdit* field = Field(dlg, 1017);

    TypeMove(dlg, "700");  // clamped to 600; Move stops once the first row reaches the top
    const int allowed = spu->moveOffset;
    EXPECT_GT(allowed, 390);
    EXPECT_LT(allowed, 600);
    EXPECT_LE(spu->sy, 2);
    EXPECT_EQ(field->text(), QString::number(allowed));
    EXPECT_EQ(dlg.moveSlider->value(), 600 + allowed);
    EXPECT_TRUE(dlg.isVisible()) << "Enter never closes the window";
    const auto lines = PanelLines(dlg);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[7], std::make_pair(QString("Modified"), QColor(0, 134, 37)));
    EXPECT_TRUE(dlg.revertButton->isEnabled());

    TypeMove(dlg, "up");
    EXPECT_EQ(spu->moveOffset, 0);
    EXPECT_EQ(spu->sy, 400);
    EXPECT_EQ(field->text(), "0");

    dlg.moveSlider->setValue(590);  // as a drag
    EXPECT_EQ(field->text(), "-10");
    EXPECT_EQ(spu->sy, 410);
    EXPECT_TRUE(spu->modified);

    ASSERT_TRUE(dlg.revertButton->isEnabled());
    Click(dlg, dlg.revertButton->geometry().center());
    EXPECT_FALSE(spu->modified);
    EXPECT_EQ(spu->sy, 400);
    EXPECT_EQ(dlg.moveSlider->value(), 600);
    EXPECT_EQ(field->text(), "0");
    EXPECT_FALSE(dlg.revertButton->isEnabled());
    EXPECT_NE(PanelLines(dlg).at(5).first, "Modified");
}

TEST_F(WindowTest, ApplyRevertAndSaveLeaveTheBytesOfTheCli)
{
    const std::string cliDir = dir + "/cli";
    const std::vector<std::string> cliPaths = CopySet(master, cliDir);
    CliMove(cliPaths, "--lines -20 --stream 0x20");
    const Bytes original = ReadBytes(paths[0]);

    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    static_cast<QPushButton*>(dlg.Control(1026))->click();  // stream 0x20
    ASSERT_EQ(dlg.selectionCount.load(), 4);
    TypeMove(dlg, "-20");

    // Apply: every selected SPU but the current one gets the move.
    auto* apply = static_cast<QPushButton*>(dlg.Control(1028));
    apply->click();
    EXPECT_EQ(dlg.jobRunning.load(), 1);
    WaitForJob(dlg);
    for (int k : {0, 1, 2, 4}) EXPECT_EQ(dlg.Spu(k)->moveOffset, -20) << k;
    for (int k : {3, 5}) EXPECT_EQ(dlg.Spu(k)->moveOffset, 0) << k;
    EXPECT_EQ(dlg.moveSlider->value(), 580) << "the current SPU's move, shown again";
    EXPECT_TRUE(dlg.moveSlider->isEnabled());
    EXPECT_TRUE(Field(dlg, 1017)->isEnabled());
    EXPECT_TRUE(dlg.Spu(0)->modified);
    EXPECT_TRUE(dlg.revertButton->isEnabled()) << "the current SPU is modified";

    // Revert all selected: Cancel changes nothing, OK reloads.
    auto* revertAll = static_cast<QPushButton*>(dlg.Control(1029));
    QString text;
    Answer(QMessageBox::Cancel, &text);
    revertAll->click();
    // It counts what it takes back, and says the rest stays.
    EXPECT_EQ(text, "This will undo the unsaved changes of the 4 selected SPUs (4 are modified); the SPUs not "
                    "selected keep theirs... Proceed?");
    EXPECT_EQ(dlg.jobRunning.load(), 0);
    EXPECT_EQ(dlg.Spu(1)->moveOffset, -20);
    Answer(QMessageBox::Ok);
    revertAll->click();
    WaitForJob(dlg);
    for (int k : {0, 1, 2, 4}) EXPECT_FALSE(dlg.Spu(k)->modified) << k;
    EXPECT_EQ(dlg.Spu(1)->sy, 300);
    EXPECT_FALSE(dlg.revertButton->isEnabled()) << "nothing left to revert";

    // Again, then Save: Cancel writes nothing, OK the CLI's bytes.
    TypeMove(dlg, "-20");
    apply->click();
    WaitForJob(dlg);
    auto* save = static_cast<QPushButton*>(dlg.Control(1030));
    Answer(QMessageBox::Cancel, &text);
    save->click();
    EXPECT_EQ(text, "This will save the changes of 4 SPUs of the set to its VOB file. Undo last save in the context "
                    "menu takes it back.\nProceed?");
    EXPECT_EQ(ReadBytes(paths[0]), original);
    Answer(QMessageBox::Ok);
    save->click();
    WaitForJob(dlg);
    for (int k = 0; k < 6; ++k) EXPECT_FALSE(dlg.Spu(k)->modified) << k;
    EXPECT_FALSE(dlg.revertButton->isEnabled()) << "saved: nothing to revert";
    const Bytes saved = ReadBytes(paths[0]);
    EXPECT_TRUE(saved == ReadBytes(cliPaths[0])) << "the window and tessera-cli move --write differ";
    std::set<int64_t> movable;
    for (int k : {0, 1, 2, 4}) movable.merge(MovableBytes(*dlg.Spu(k)));
    const std::set<int64_t> changed = Differences(original, saved);
    EXPECT_FALSE(changed.empty());
    for (int64_t pos : changed) EXPECT_TRUE(movable.count(pos)) << "byte " << pos << " is no move argument";
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, ASaveThatFailsOnManySpusShowsTheFirstErrorAndOneSummary)
{
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    TypeMove(dlg, "-20");
    static_cast<QPushButton*>(dlg.Control(1028))->click();
    WaitForJob(dlg);
    // Three SPUs' first packs change underneath: their stream byte.
    {
        std::fstream f(paths[0], std::ios::in | std::ios::out | std::ios::binary);
        for (int k : {1, 3, 5}) {
            const CSubpic* spu = dlg.Spu(k);
            f.seekp(int64_t(spu->packLba[0]) * 2048 + 23 + spu->packHeaderLength[0]);
            f.put(static_cast<char>(0x3F));
        }
    }
    // While the first box is up the job waits, and the timer goes on.
    QString title, line1 = "unset", line2;
    bool shownDuringBox = false, moveDisabled = false, abortEnabled = true;
    CErrorBox::SetPresenter([&](const QString& t) {
        if (errors.empty()) {
            WaitFor([] { return false; }, 700);
            title = dlg.scanDlg->windowTitle();
            line1 = static_cast<QLineEdit*>(dlg.scanDlg->Control(1003))->text();
            line2 = static_cast<QLineEdit*>(dlg.scanDlg->Control(1004))->text();
            shownDuringBox = dlg.scanDlg->isVisible();
            moveDisabled = !dlg.moveSlider->isEnabled() && !dlg.Control(1017)->isEnabled() &&
                           !dlg.Control(1030)->isEnabled();
            QWidget* abort = dlg.scanDlg->Control(IDC_ABORT);
            abortEnabled = abort->isEnabled();
            QTest::mouseClick(dlg.scanDlg->windowHandle(), Qt::LeftButton, {}, abort->geometry().center());
            QTest::keyClick(dlg.scanDlg, Qt::Key_Escape);  // a save does not stop
            QTest::keyClick(&dlg, Qt::Key_Escape);
        }
        errors.push_back(t);
    });
    Answer(QMessageBox::Ok);
    static_cast<QPushButton*>(dlg.Control(1030))->click();
    WaitForJob(dlg);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].startsWith("The VOB file changed since the scan")) << errors[0].toStdString();
    EXPECT_EQ(errors[1], "3 SPUs could not be saved; they stay modified");
    EXPECT_EQ(title, "Saving changes");
    EXPECT_FALSE(abortEnabled) << "a save cannot be stopped";
    EXPECT_EQ(line1, "A save always runs to its end, so that no file is left half written");
    EXPECT_EQ(line2, errors[0]) << "the last error stays as status line 2";
    EXPECT_TRUE(shownDuringBox);
    EXPECT_TRUE(moveDisabled) << "no move and no second job while a job runs";
    for (int k : {1, 3, 5}) EXPECT_TRUE(dlg.Spu(k)->modified) << k;
    for (int k : {0, 2, 4}) EXPECT_FALSE(dlg.Spu(k)->modified) << k;
}

// The scan's errors reach the window as boxes: here a file that ends inside a pack.
TEST_F(WindowTest, ASetThatEndsInsideAPackSaysSoInABox)
{
    const auto whole = fs::file_size(paths.back());
    std::ofstream(paths.back(), std::ios::binary | std::ios::app) << "tail";
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].toStdString(), paths.back() + " ends inside a pack: its last 4 bytes, from byte " +
                                           std::to_string(whole) + " on, are not a whole pack and were not scanned");
    // Marked for as long as the set is open: in the title and on the status
    // line, after a job too.
    const QString mark = QString::fromStdString("incomplete: " + fs::path(paths.back()).filename().string() +
                                                " ends inside a pack");
    EXPECT_EQ(dlg.windowTitle(), QString::fromStdString(paths[0]) + " ... -- 6 SPUs found -- " + mark);
    EXPECT_EQ(dlg.StatusLine(), "6 SPUs found -- " + mark);
    static_cast<QPushButton*>(dlg.Control(1028))->click();
    WaitForJob(dlg);
    EXPECT_TRUE(WaitFor([&] { return dlg.StatusLine().startsWith("Applied to "); }, 5000))
        << dlg.StatusLine().toStdString();
    EXPECT_TRUE(dlg.windowTitle().contains(" -- " + mark)) << dlg.windowTitle().toStdString();
    EXPECT_TRUE(dlg.StatusLine().endsWith(" -- " + mark)) << dlg.StatusLine().toStdString();
    // A whole set opened next has no mark.
    fs::resize_file(paths.back(), whole);
    Open(dlg);
    EXPECT_FALSE(dlg.windowTitle().contains("incomplete")) << dlg.windowTitle().toStdString();
    EXPECT_TRUE(dlg.StatusLine().isEmpty()) << dlg.StatusLine().toStdString();
}

TEST_F(WindowTest, ClosingDuringAFailingSaveWaitsThroughItsErrorBoxes)
{
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    TypeMove(dlg, "-20");
    static_cast<QPushButton*>(dlg.Control(1028))->click();
    WaitForJob(dlg);
    {
        std::fstream f(paths[0], std::ios::in | std::ios::out | std::ios::binary);
        const CSubpic* spu = dlg.Spu(2);
        f.seekp(int64_t(spu->packLba[0]) * 2048 + 23 + spu->packHeaderLength[0]);
        f.put(static_cast<char>(0x3F));
    }
    Answer(QMessageBox::Ok);
    static_cast<QPushButton*>(dlg.Control(1030))->click();
    ASSERT_EQ(dlg.jobRunning.load(), 1);
    // The close waits for the save, whose boxes come up meanwhile; then it
    // asks, since one SPU stays modified.
    QString question;
    Answer(QMessageBox::Discard, &question);
    EXPECT_TRUE(dlg.close());
    EXPECT_EQ(dlg.jobRunning.load(), 0);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "1 SPU could not be saved; it stays modified");
    EXPECT_EQ(question, "You have modified 1 SPU and not saved it... Save before quitting?");
    EXPECT_TRUE(dlg.Spu(2)->modified);
    EXPECT_FALSE(dlg.Spu(0)->modified);
}

TEST_F(WindowTest, AnApplyThatCannotMoveSomeSpusShowsTheFirstErrorAndOneCount)
{
    fs::create_directories(dir + "/odd");
    const fixtures::TitleSetRecord odd = WriteSet(dir + "/odd", true);
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg, odd.vobPaths);
    TypeMove(dlg, "-20");
    ASSERT_EQ(dlg.Spu(0)->moveOffset, -20);
    // The first box waits while the worker holds the SPU it could not move;
    // keys and the timer's refresh go on meanwhile.
    CErrorBox::SetPresenter([&](const QString& t) {
        if (errors.empty()) {
            WaitFor([] { return false; }, 500);
            QTest::keyClick(&dlg, Qt::Key_Right);
        }
        errors.push_back(t);
    });
    static_cast<QPushButton*>(dlg.Control(1028))->click();
    WaitForJob(dlg);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].endsWith("not moved")) << errors[0].toStdString();
    EXPECT_EQ(errors[1], "2 SPUs could not be moved");
    for (int k : {1, 2, 4}) EXPECT_EQ(dlg.Spu(k)->moveOffset, -20) << k;
    for (int k : {3, 5}) EXPECT_FALSE(dlg.Spu(k)->modified) << k;
}

TEST_F(WindowTest, AnSpuThatCannotMoveOffersNoMoveControls)
{
    fs::create_directories(dir + "/odd");
    const fixtures::TitleSetRecord odd = WriteSet(dir + "/odd", true);
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg, odd.vobPaths);
    CErrorBox::SetPresenter([&](const QString& t) { errors.push_back(t); });
    // SPUs 3 and 5 of this set cannot be moved; the others can.
    for (int k = 0; k < 6; ++k) {
        ASSERT_EQ(dlg.currentSpu, dlg.Spu(k));
        const bool movable = k != 3 && k != 5;
        EXPECT_EQ(dlg.moveSlider->isEnabled(), movable) << k;
        EXPECT_EQ(dlg.Control(1017)->isEnabled(), movable) << k;
        QTest::keyClick(&dlg, Qt::Key_Right);
    }
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
}

// An SPU whose second control sequence starts inside the first one's
// commands: the info panel says it cannot be edited, and neither the move
// controls nor the contrast slider take the mouse.
TEST_F(WindowTest, AnSpuWhoseSequencesShareBytesSaysSoAndOffersNoEdit)
{
    fs::create_directories(dir + "/overlap");
    const std::string path = dir + "/overlap/VTS_01_1.VOB";
    fs::copy_file(std::string(TESSERA_TEST_DATA) + "/spu-sequences-overlap.VOB", path,
                  fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg, {path});
    CErrorBox::SetPresenter([&](const QString& t) { errors.push_back(t); });
    ASSERT_EQ(dlg.currentSpu, dlg.Spu(0));
    const auto lines = PanelLines(dlg);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::make_pair(QString("Control sequences share bytes: not editable"), QColor(255, 0, 0))),
              lines.end());
    EXPECT_FALSE(dlg.moveSlider->isEnabled());
    EXPECT_FALSE(dlg.Control(1017)->isEnabled());
    EXPECT_FALSE(dlg.contrastSlider->isEnabled());
    const std::vector<uint8_t> before(dlg.currentSpu->bytes, dlg.currentSpu->bytes + dlg.currentSpu->size);
    for (QSlider* slider : {dlg.moveSlider, dlg.contrastSlider}) {
        const QRect r = slider->geometry();
        Click(dlg, slider->parentWidget()->mapTo(&dlg, QPoint(r.left() + 4, r.center().y())));
        Click(dlg, slider->parentWidget()->mapTo(&dlg, QPoint(r.right() - 4, r.center().y())));
    }
    EXPECT_EQ(std::vector<uint8_t>(dlg.currentSpu->bytes, dlg.currentSpu->bytes + dlg.currentSpu->size), before);
    EXPECT_EQ(dlg.currentSpu->modified, 0);
    EXPECT_TRUE(errors.empty());
}

// An SPU is modified only when its bytes differ from what the file holds:
// leaving the move field as it is, text that is no number, a move back to
// where it was, and a key on the slider at the end of the SPU's moves mark
// nothing, and then nothing asks.
TEST_F(WindowTest, OnlyAChangeOfItsBytesMarksAnSpuModified)
{
    const Bytes original = ReadBytes(paths[0]);
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    CSubpic* spu = dlg.Spu(0);
    ASSERT_EQ(dlg.currentSpu, spu);
    QLineEdit* field = Field(dlg, IDC_MOVE_FIELD);
    auto unmodified = [&](const char* what) {
        EXPECT_FALSE(spu->modified) << what;
        EXPECT_FALSE(dlg.revertButton->isEnabled()) << what;
        for (const auto& line : PanelLines(dlg)) EXPECT_NE(line.first, "Modified") << what;
    };

    QApplication::setActiveWindow(&dlg);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_FALSE(field->hasFocus());
    unmodified("Tab out of the field");

    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "abc");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), "0");
    unmodified("abc");

    TypeMove(dlg, "10");
    EXPECT_TRUE(spu->modified);
    EXPECT_TRUE(dlg.revertButton->isEnabled());
    TypeMove(dlg, "0");
    unmodified("a move back to where it was");

    // None of it asks before a new drop or the close, and Save has nothing
    // to write: it says so and records nothing.
    EXPECT_EQ(BoxesDuring([&] { Open(dlg); }), 0) << "no \"Discard the changes?\"";
    spu = dlg.Spu(0);
    EXPECT_EQ(BoxesDuring([&] { Click(dlg, dlg.saveButton->geometry().center()); }), 0) << "no \"Proceed?\"";
    EXPECT_EQ(dlg.jobRunning.load(), 0);
    EXPECT_EQ(dlg.StatusLine(), "Nothing needed saving: every SPU is as the VOB files hold it");
    EXPECT_EQ(dlg.SavesRecorded(), 0);
    EXPECT_TRUE(ReadBytes(paths[0]) == original);

    // At the end of its moves (as high as it goes, saved there), Up on the
    // slider moves nothing.
    TypeMove(dlg, "600");
    ASSERT_GT(spu->moveOffset, 0);
    ASSERT_LT(spu->moveOffset, 600);
    const int top = spu->sy;
    Answer(QMessageBox::Ok);
    Click(dlg, dlg.saveButton->geometry().center());
    WaitForJob(dlg);
    unmodified("saved");
    dlg.moveSlider->setFocus();
    for (int i = 0; i < 3; ++i) QTest::keyClick(dlg.moveSlider, Qt::Key_Up);
    EXPECT_EQ(spu->sy, top);
    unmodified("Up at the end");
    EXPECT_EQ(BoxesDuring([&] { EXPECT_TRUE(dlg.close()); }), 0) << "no \"Really quit?\"";
    EXPECT_EQ(dlg.SavesRecorded(), 1);
}

// After a save, the saved place is the move field's zero point, as after
// opening the set again: a new move counts from there, and Revert to saved
// goes back there.
TEST_F(WindowTest, TheSavedPlaceIsTheZeroPointOfTheNextMove)
{
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    CSubpic* spu = dlg.Spu(0);  // rows 400..419
    QLineEdit* field = Field(dlg, IDC_MOVE_FIELD);
    TypeMove(dlg, "-20");
    ASSERT_EQ(spu->sy, 420);
    Answer(QMessageBox::Ok);
    Click(dlg, dlg.saveButton->geometry().center());
    WaitForJob(dlg);
    EXPECT_FALSE(spu->modified);
    EXPECT_EQ(spu->moveOffset, 0);
    EXPECT_EQ(field->text(), "0");
    EXPECT_EQ(dlg.moveSlider->value(), 600);

    TypeMove(dlg, "-10");
    EXPECT_EQ(spu->sy, 430) << "ten lines below the saved place";
    EXPECT_EQ(field->text(), "-10");
    Click(dlg, dlg.revertButton->geometry().center());
    EXPECT_EQ(spu->sy, 420);
    EXPECT_EQ(field->text(), "0");
    EXPECT_FALSE(spu->modified);

    // Opened again, the same place shows the same zero.
    Open(dlg);
    EXPECT_EQ(dlg.Spu(0)->sy, 420);
    EXPECT_EQ(Field(dlg, IDC_MOVE_FIELD)->text(), "0");
}

TEST_F(WindowTest, CloseAsksOnlyWithModifiedSpusAndWritesSettingsOnOk)
{
    {
        CTesseraDlg dlg;
        dlg.show();
        Open(dlg);
        EXPECT_EQ(BoxesDuring([&] { EXPECT_TRUE(dlg.close()); }), 0);
        EXPECT_TRUE(fs::exists(iniPath));
    }
    fs::remove(iniPath);
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    TypeMove(dlg, "10");
    QString text;
    int seen = 0;
    Answer(QMessageBox::Cancel, &text, &seen);
    EXPECT_FALSE(dlg.close());
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(text, "You have modified 1 SPU and not saved it... Save before quitting?");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(fs::exists(iniPath));
    // Discard closes and writes nothing to the set.
    Answer(QMessageBox::Discard, nullptr, &seen);
    EXPECT_TRUE(dlg.close());
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(fs::exists(iniPath));
    EXPECT_TRUE(ReadBytes(paths[0]) == ReadBytes(master.vobPaths[0]));
}

TEST_F(WindowTest, QuitWithUnsavedEditsCanSaveThemFirst)
{
    const std::vector<std::string> cliPaths = CopySet(master, dir + "/cli");
    CliMove(cliPaths, "--spu 0 --lines 10");
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    TypeMove(dlg, "10");
    ASSERT_TRUE(dlg.Spu(0)->modified);
    // Ctrl+Q is the close; Save (the default, by Enter) writes before the
    // window goes, with no second question.
    int seen = 0;
    ui_test::AnswerNextModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }, &seen);
    QApplication::setActiveWindow(&dlg);
    dlg.setFocus();
    QTest::keyClick(&dlg, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return !dlg.isVisible(); }));
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(dlg.Spu(0)->modified);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(ReadBytes(paths[0]) == ReadBytes(cliPaths[0]));
}

TEST_F(WindowTest, ClosingDuringASaveWaitsForItsLastByte)
{
    const std::string cliDir = dir + "/cli";
    const std::vector<std::string> cliPaths = CopySet(master, cliDir);
    CliMove(cliPaths, "--lines 30");
    {
        CTesseraDlg dlg;
        dlg.show();
        Open(dlg);
        TypeMove(dlg, "30");
        static_cast<QPushButton*>(dlg.Control(1028))->click();
        WaitForJob(dlg);
        Answer(QMessageBox::Ok);
        static_cast<QPushButton*>(dlg.Control(1030))->click();
        ASSERT_EQ(dlg.jobRunning.load(), 1);
        // No question: the save has ended by the time the close looks.
        EXPECT_EQ(BoxesDuring([&] { EXPECT_TRUE(dlg.close()); }), 0);
        EXPECT_EQ(dlg.jobRunning.load(), 0);
        for (int k = 0; k < 6; ++k) EXPECT_FALSE(dlg.Spu(k)->modified) << k;
    }
    EXPECT_TRUE(ReadBytes(paths[0]) == ReadBytes(cliPaths[0]));
    // And a window destroyed under a running save still saves it whole.
    fs::copy_file(master.vobPaths[0], paths[0], fs::copy_options::overwrite_existing);
    {
        CTesseraDlg dlg;
        dlg.show();
        Open(dlg);
        TypeMove(dlg, "30");
        static_cast<QPushButton*>(dlg.Control(1028))->click();
        WaitForJob(dlg);
        Answer(QMessageBox::Ok);
        static_cast<QPushButton*>(dlg.Control(1030))->click();
    }
    EXPECT_TRUE(ReadBytes(paths[0]) == ReadBytes(cliPaths[0]));
}

TEST_F(WindowTest, ANewDropAsksBeforeDiscardingModifiedSpus)
{
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    TypeMove(dlg, "10");
    ASSERT_TRUE(dlg.Spu(0)->modified);
    CSubpic* before = dlg.Spu(0);
    QString text;
    Answer(QMessageBox::Cancel, &text);
    dlg.OnDropFiles(paths);
    EXPECT_EQ(text, "You have modified some of the SPUs... Discard the changes?");
    EXPECT_EQ(dlg.Spu(0), before);
    EXPECT_TRUE(before->modified);
    EXPECT_EQ(dlg.jobRunning.load(), 0);
    Answer(QMessageBox::Ok);
    Open(dlg);
    EXPECT_EQ(dlg.spuCount.load(), 6);
    EXPECT_FALSE(dlg.Spu(0)->modified);
}

namespace {

// Files under the names of a drop: one pack each, for the name rules; a name
// after "text:" is a text file, after "missing:" no file at all.
std::vector<std::string> Touch(const std::string& dir, const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    for (std::string n : names) {
        const bool text = n.rfind("text:", 0) == 0, missing = n.rfind("missing:", 0) == 0;
        if (text || missing) n = n.substr(n.find(':') + 1);
        const std::string p = dir + "/" + n;
        fs::create_directories(fs::path(p).parent_path());
        if (text) {
            std::ofstream(p) << std::string(3000, 'a');
        } else if (!missing && !fs::exists(p)) {
            Bytes pack(2048, 0xFF);
            pack[0] = 0, pack[1] = 0, pack[2] = 1, pack[3] = 0xBA;
            std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(pack.data()), 2048);
        }
        out.push_back(p);
    }
    return out;
}

// What tessera-cli says of the same files, its error line without the newline.
std::string CliRefusal(const std::vector<std::string>& files)
{
    std::string cmd = std::string(TESSERA_CLI) + " info";
    for (const auto& f : files) cmd += " '" + f + "'";
    cmd += " 2>&1 >/dev/null";
    std::string out;
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

// The window and tessera-cli decide alike which files make a set; the window
// says why it refuses one in its error box, and keeps the set it has.
TEST_F(WindowTest, DropNameRules)
{
    struct Case {
        std::vector<std::string> names;
        const char* message;                 // null: accepted; %1 and %2 the first two files
        std::vector<std::string> opened;     // accepted: the file table in order
        bool asCli;                          // tessera-cli prints the very same line
    } cases[] = {
        {{"VTS_01_2.VOB", "VTS_01_1.VOB"}, nullptr, {"VTS_01_1.VOB", "VTS_01_2.VOB"}, false},
        {{"VTS_01_1.VOB", "VTS_02_1.VOB"}, "All the VOB files must come from the same VTS", {}, false},
        {{"vts_01_1.vob", "Vts_01_2.VoB"}, nullptr, {"vts_01_1.vob", "Vts_01_2.VoB"}, false},
        {{"VTS_01_1.mpg"}, "Error: I can only open VOB files: %1", {}, true},
        {{"VTS_01_1.VOB", "notes.txt"}, "Error: I can only open VOB files: %2", {}, true},
        {{"VIDEO_TS.VOB", "VTS_01_1.VOB"}, "All the VOB files must come from the same VTS", {}, false},
        {{"VTS_01_1.VOB", "VIDEO_TS.VOB"}, "Error: %1 and %2 are both VOB 1 of the set", {}, true},
        {{"VTS_01_1.VOB", "copy/VTS_01_1.VOB"}, "Error: %1 and %2 are both VOB 1 of the set", {}, true},
        {{"VTS_01_0.VOB", "VTS_01_1.VOB"}, nullptr, {"VTS_01_0.VOB", "VTS_01_1.VOB"}, false},
        {{"VTS_01_64.VOB"}, "Error: %1 is beyond the 64 VOB files of a title set", {}, true},
        {{"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB", "VTS_01_4.VOB", "VTS_01_5.VOB", "VTS_01_6.VOB",
          "VTS_01_7.VOB", "VTS_01_8.VOB", "VTS_01_9.VOB", "VTS_01_10.VOB", "VTS_01_11.VOB"},
         "Error: at most 10 VOB files can be opened at once", {}, true},
        {{"VTS_01_1.VOB", "text:text/VTS_01_2.VOB"},
         "Error: %2 is not a VOB file: it does not begin with an MPEG-2 pack", {}, true},
        {{"missing:gone/VTS_01_1.VOB"}, "Error: cannot find %1", {}, true},
    };
    const std::string names = dir + "/names";
    fs::create_directories(names);
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);  // the set a refused drop keeps
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.front() + (c.names.size() > 1 ? " + " + c.names[1] : ""));
        const std::vector<std::string> files = Touch(names, c.names);
        errors.clear();
        dlg.OnDropFiles(files);
        if (c.message) {
            ASSERT_EQ(errors.size(), 1u);
            QString want = QString::fromUtf8(c.message);
            want.replace("%1", QString::fromStdString(files.front()));
            if (files.size() > 1) want.replace("%2", QString::fromStdString(files[1]));
            EXPECT_EQ(errors[0], want);
            if (c.asCli) {
                EXPECT_EQ(CliRefusal(files), want.toStdString());
            }
            EXPECT_EQ(dlg.fileCount, 1) << "the set loaded before stays";
            EXPECT_EQ(std::string(dlg.filePaths[0]), paths[0]);
            EXPECT_EQ(dlg.spuCount.load(), 6);
            EXPECT_TRUE(dlg.Control(IDC_SAVE)->isEnabled());
            continue;
        }
        EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
        // The caption is the file of the highest slot until the scan ends.
        EXPECT_EQ(dlg.windowTitle().toStdString(), names + "/" + c.opened.back());
        ASSERT_EQ(dlg.fileCount, static_cast<int>(c.opened.size()));
        for (size_t i = 0; i < c.opened.size(); ++i) EXPECT_EQ(std::string(dlg.filePaths[i]), names + "/" + c.opened[i]);
        ASSERT_TRUE(WaitFor([&] { return dlg.jobRunning.load() == 0 && dlg.windowTitle().contains(" found"); }));
        EXPECT_FALSE(dlg.revertButton->isEnabled()) << "no SPU, nothing to revert";
        Open(dlg);
    }
}

TEST_F(WindowTest, AFileItCannotWriteOpensTheSetForReadingOnly)
{
    test_util::UnwritableFile locked(paths[0]);
    if (!locked.Active()) GTEST_SKIP() << "the file stays writable here";
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(dlg.fileCount, static_cast<int>(paths.size()));
    EXPECT_TRUE(dlg.readOnly);
    EXPECT_TRUE(dlg.windowTitle().endsWith(" -- read-only: no write permission")) << dlg.windowTitle().toStdString();
    EXPECT_FALSE(dlg.Control(IDC_SAVE)->isEnabled());
}

TEST_F(WindowTest, ForcedDisplayFromTheMenuSavedAndUndoneAsAJob)
{
    const Bytes original = ReadBytes(paths[0]);
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    ASSERT_EQ(dlg.currentSpu, dlg.Spu(0));
    bool checked = true, enabled = true;
    FromContextMenu(dlg, "Undo last save...", false, nullptr, &enabled);
    EXPECT_FALSE(enabled) << "no save of this set is recorded";
    FromContextMenu(dlg, "Forced display", true, &checked, &enabled);
    EXPECT_FALSE(checked);
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(dlg.Spu(0)->IsForced());
    EXPECT_TRUE(dlg.Spu(0)->modified);
    const auto lines = PanelLines(dlg);
    auto has = [&](const char* text) {
        for (const auto& l : lines)
            if (l.first == text) return true;
        return false;
    };
    EXPECT_TRUE(has("Modified"));
    EXPECT_TRUE(has("  Forced Start"));
    EXPECT_FALSE(has("  Start"));
    EXPECT_TRUE(dlg.revertButton->isEnabled());
    FromContextMenu(dlg, "Forced display", false, &checked);
    EXPECT_TRUE(checked);

    Answer(QMessageBox::Ok);
    static_cast<QPushButton*>(dlg.Control(1030))->click();
    WaitForJob(dlg);
    EXPECT_FALSE(dlg.Spu(0)->modified);
    const Bytes saved = ReadBytes(paths[0]);
    const std::set<int64_t> changed = Differences(original, saved);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(*changed.begin(), FilePosition(*dlg.Spu(0), dlg.Spu(0)->dcsq[0].commands[0].offset));

    // Undo: Cancel does nothing; OK runs the job and reloads the SPU.
    QString text;
    Answer(QMessageBox::Cancel, &text);
    FromContextMenu(dlg, "Undo last save...", true, nullptr, &enabled);
    EXPECT_TRUE(enabled);
    // It names the save: its time, its SPUs and packs.
    EXPECT_TRUE(QRegularExpression("^This will put back what the save of \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                   "\\(1 SPU, 1 pack\\) changed in the VOB files\\. Unsaved changes of the SPUs it "
                                   "restores are lost\\.\nProceed\\?$")
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_EQ(dlg.jobRunning.load(), 0);
    EXPECT_TRUE(ReadBytes(paths[0]) == saved);
    Answer(QMessageBox::Ok);
    FromContextMenu(dlg, "Undo last save...", true);
    EXPECT_EQ(dlg.jobRunning.load(), 1);
    WaitForJob(dlg);
    EXPECT_TRUE(ReadBytes(paths[0]) == original);
    EXPECT_FALSE(dlg.Spu(0)->IsForced());
    EXPECT_FALSE(dlg.Spu(0)->modified);
    FromContextMenu(dlg, "Forced display", false, &checked);
    EXPECT_FALSE(checked);
    EXPECT_TRUE(errors.empty());

    // Nothing more to undo: the entry is not offered.
    FromContextMenu(dlg, "Undo last save...", false, nullptr, &enabled);
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(ReadBytes(paths[0]) == original);
}

// A title set dvdauthor made with an English stream in two roles: the stream
// box and the info panel name them, and "Go to time..." finds the SPU that
// starts first at or after the time typed, within the stream filter.
TEST_F(WindowTest, StreamNamesAndGoToTimeOnAnAuthoredSet)
{
    fixtures::AuthoringDesc d;
    d.wide = true;
    d.streams = 2;
    d.spusPerStream = 2;
    d.subpictures = {
        R"(<subpicture lang="en"><stream id="0" mode="widescreen"/><stream id="1" mode="letterbox"/></subpicture>)"};
    fixtures::AuthoredSet cached;
    std::string why;
    const fixtures::AuthoringResult result = fixtures::AuthorTitleSet(d, cached, why);
    if (result == fixtures::AuthoringResult::ToolsMissing) GTEST_SKIP() << why;
    ASSERT_EQ(result, fixtures::AuthoringResult::Ok) << why;
    const fixtures::AuthoredSet set = fixtures::CopyAuthoredSet(cached, dir + "/authored");

    CTesseraDlg dlg;
    dlg.show();
    Open(dlg, set.vobPaths);
    const QStringList named = {"All Streams", "0x20 en (wide, pan-scan)", "0x21 en (letterbox)"};
    ASSERT_TRUE(WaitFor([&] {
        QStringList streams;
        for (int i = 0; i < dlg.streamCombo->count(); ++i) streams << dlg.streamCombo->itemText(i);
        return streams == named;
    })) << dlg.streamCombo->itemText(1).toStdString();
    ASSERT_EQ(dlg.currentSpu, dlg.Spu(0));
    EXPECT_EQ(PanelLines(dlg)[1].first, "StreamID = 0x20 en (wide, pan-scan)");

    // The XML's starts: 0x20 at 0.10 and 2.10 s, 0x21 at 0.15 and 2.15 s.
    // A box that comes after the time is answered, its text and icon kept.
    QString told;
    QMessageBox::Icon toldIcon = QMessageBox::NoIcon;
    auto goTo = [&](const QString& typed) {
        QTimer answer;
        answer.setInterval(10);
        bool typedIn = false;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* input = qobject_cast<QInputDialog*>(modal); input && !typedIn) {
                typedIn = true;
                input->setTextValue(typed);
                input->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                answer.stop();
                told = box->text();
                toldIcon = box->icon();
                box->accept();
            }
        });
        answer.start();
        FromContextMenu(dlg, "Go to time...", true);
    };
    goTo("0:00:02.12");
    ASSERT_NE(dlg.currentSpu, nullptr);
    EXPECT_EQ(dlg.currentSpu->stream, 1);
    EXPECT_EQ(FormatTitleTime(dlg.TimesOf(dlg.currentSpu).start), "0:00:02.150");
    EXPECT_EQ(dlg.Selected(dlg.positionSlider->value()), dlg.currentSpu);
    // The set's one title: its chapter, then the times on its clock.
    EXPECT_EQ(PanelLines(dlg)[5].first, "Title = 1  Chapter = 2");
    EXPECT_TRUE(PanelLines(dlg)[6].first.startsWith("Start = 0:00:02.150  End = ")) << PanelLines(dlg)[6].first.toStdString();
    EXPECT_TRUE(errors.empty());

    // Within stream 0x20 nothing starts at 2.12 s or later; a text that is
    // no time is refused. Both say so, and the SPU shown stays.
    ASSERT_TRUE(PickFromList(dlg, dlg.streamCombo, "0x20 en (wide, pan-scan)"));
    // The box shows the label from its start (the id and the language),
    // and the whole label as its tip.
    ASSERT_NE(dlg.streamCombo->lineEdit(), nullptr);
    EXPECT_EQ(dlg.streamCombo->lineEdit()->cursorPosition(), 0);
    EXPECT_EQ(dlg.streamCombo->toolTip(), "0x20 en (wide, pan-scan)");
    // At the window's first size the label does not fit: the id and the
    // language, whole; a large window widens the box to the whole label.
    EXPECT_EQ(dlg.streamCombo->lineEdit()->text(), "0x20 en");
    const int narrow = dlg.streamCombo->width();
    const QSize first = dlg.size();
    dlg.resize(first + QSize(600, 300));
    ASSERT_TRUE(WaitFor([&] { return dlg.streamCombo->width() > narrow; }));
    EXPECT_EQ(dlg.streamCombo->lineEdit()->text(), "0x20 en (wide, pan-scan)");
    EXPECT_EQ(dlg.streamCombo->lineEdit()->cursorPosition(), 0);
    dlg.resize(first);
    ASSERT_TRUE(WaitFor([&] { return dlg.streamCombo->width() == narrow; }));
    EXPECT_EQ(dlg.streamCombo->lineEdit()->text(), "0x20 en");
    CSubpic* shown = dlg.currentSpu;
    // No SPU there is an answer, not an error: the information icon.
    goTo("2.12");
    EXPECT_EQ(told, "No SPU of the selection starts at 0:00:02.120 or later");
    EXPECT_EQ(toldIcon, QMessageBox::Information);
    goTo("1:75");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].startsWith("\"1:75\" is no time")) << errors[0].toStdString();
    EXPECT_EQ(dlg.currentSpu, shown);
    goTo("1");
    EXPECT_EQ(FormatTitleTime(dlg.TimesOf(dlg.currentSpu).start), "0:00:02.100");
}

// Two titles dvdauthor made of three source files, the first file played
// first in title 1 and last in title 2: the title box, picked with the
// mouse, narrows what the arrows step through to the SPUs tessera-cli list
// --title takes; the info panel and "Go to time..." count on the chosen
// title's clock; Apply to all selected and the caption table take the same
// SPUs. A set without titles has the box disabled with its one entry.
TEST_F(WindowTest, TheTitleBoxFiltersAndTheTitlesClockIsShown)
{
    fixtures::AuthoringDesc d;
    d.vobFiles = 3;
    d.titles = {{0, 1}, {2, 0}};
    d.streams = 2;
    d.spusPerStream = 3;
    fixtures::AuthoredSet cached;
    std::string why;
    const fixtures::AuthoringResult result = fixtures::AuthorTitleSet(d, cached, why);
    if (result == fixtures::AuthoringResult::ToolsMissing) GTEST_SKIP() << why;
    ASSERT_EQ(result, fixtures::AuthoringResult::Ok) << why;
    const fixtures::AuthoredSet set = fixtures::CopyAuthoredSet(cached, dir + "/titles");

    CTesseraDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // The fixture set's IFO has no titles.
    Open(dlg);
    EXPECT_EQ(dlg.titleCombo->count(), 1);
    EXPECT_EQ(dlg.titleCombo->currentText(), "All titles");
    EXPECT_FALSE(dlg.titleCombo->isEnabled());

    Open(dlg, set.vobPaths);
    ASSERT_EQ(dlg.spuCount.load(), 18);
    QStringList entries;
    for (int i = 0; i < dlg.titleCombo->count(); ++i) entries << dlg.titleCombo->itemText(i);
    EXPECT_EQ(entries, QStringList({"All titles", "Title 1 (0:00:08, 4 chapters)", "Title 2 (0:00:08, 4 chapters)"}));
    EXPECT_TRUE(dlg.titleCombo->isEnabled());
    EXPECT_EQ(Field(dlg, 1021)->text(), "18 SPUs");

    // What tessera-cli takes for --title 2: the SPU number leads each line.
    std::string cmd = std::string(TESSERA_CLI) + " list --title 2";
    for (const auto& p : set.vobPaths) cmd += " '" + p + "'";
    std::vector<int> cliTitle2;
    {
        FILE* pipe = popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[1024];
        while (std::fgets(line, sizeof line, pipe)) cliTitle2.push_back(std::atoi(line));
        ASSERT_EQ(pclose(pipe), 0) << cmd;
    }
    ASSERT_EQ(cliTitle2.size(), 12u);

    // The box's arrow and the entry clicked: the count and the SPUs that
    // ">" steps through are title 2's.
    ASSERT_TRUE(PickFromList(dlg, dlg.titleCombo, "Title 2 (0:00:08, 4 chapters)"));
    EXPECT_EQ(dlg.titleCombo->lineEdit()->text(), "Title 2") << "the closed box shows the number where the label does not fit";
    EXPECT_EQ(dlg.titleCombo->toolTip(), "Title 2 (0:00:08, 4 chapters)");
    EXPECT_EQ(Field(dlg, 1021)->text(), "12 SPUs");
    QApplication::setActiveWindow(&dlg);
    QTest::keyClick(&dlg, Qt::Key_Home);
    auto* next = static_cast<QPushButton*>(dlg.Control(1013));
    std::vector<int> stepped;
    for (size_t k = 0; k < cliTitle2.size(); ++k) {
        ASSERT_NE(dlg.currentSpu, nullptr);
        stepped.push_back(dlg.currentSpu->number);
        // The panel: title 2's chapter and times; the first file's captions
        // are in title 1 as well.
        const std::vector<TitlePlace> places = dlg.PlacesOf(dlg.currentSpu);
        const auto place = std::find_if(places.begin(), places.end(), [](const TitlePlace& p) { return p.title == 2; });
        ASSERT_NE(place, places.end());
        QStringList lines;
        for (const auto& line : PanelLines(dlg)) lines << line.first;
        const QString titleLine = QStringLiteral("Title = 2  Chapter = %1").arg(place->chapter);
        EXPECT_TRUE(lines.contains(titleLine)) << lines.join(" | ").toStdString();
        EXPECT_EQ(lines.contains("Also in title 1"), places.size() == 2) << lines.join(" | ").toStdString();
        const QString start = QStringLiteral("Start = %1  End = %2")
                                  .arg(QString::fromStdString(FormatTitleTime(place->times.start)),
                                       QString::fromStdString(FormatTitleTime(place->times.end)));
        EXPECT_EQ(lines.indexOf(start), lines.indexOf(titleLine) + 1 + (places.size() == 2)) << lines.join(" | ").toStdString();
        if (k + 1 < cliTitle2.size()) Click(dlg, next->mapTo(&dlg, next->rect().center()));
    }
    EXPECT_EQ(stepped, cliTitle2);

    // Go to time on title 2's clock: the first file plays there from 4 s,
    // its first caption at 0.1 s on title 1's clock and 4.1 s on title 2's.
    // A box that says no SPU starts then is a failure, closed.
    auto goTo = [&](const QString& typed, QString* label) {
        QTimer answer;
        answer.setInterval(10);
        bool typedIn = false;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* input = qobject_cast<QInputDialog*>(modal); input && !typedIn) {
                typedIn = true;
                *label = input->labelText();
                input->setTextValue(typed);
                input->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                ADD_FAILURE() << box->text().toStdString();
                box->accept();
            }
        });
        answer.start();
        FromContextMenu(dlg, "Go to time...", true);
        EXPECT_TRUE(typedIn);
    };
    QString label;
    goTo("4", &label);
    EXPECT_TRUE(label.contains("in title 2")) << label.toStdString();
    ASSERT_NE(dlg.currentSpu, nullptr);
    EXPECT_EQ(dlg.PlacesOf(dlg.currentSpu).size(), 2u) << "not a caption of the file both titles play";
    EXPECT_NEAR(TitleSeconds(dlg.TimesOf(dlg.currentSpu).start), 0.1, 0.04);
    EXPECT_EQ(dlg.Selected(dlg.positionSlider->value()), dlg.currentSpu);
    QStringList lines;
    for (const auto& line : PanelLines(dlg)) lines << line.first;
    EXPECT_TRUE(lines.contains("Title = 2  Chapter = 3")) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines.contains("Start = 0:00:04.100  End = 0:00:04.896")) << lines.join(" | ").toStdString();
    CSubpic* shared = dlg.currentSpu;

    // The caption table lists the same SPUs.
    QTest::keyClick(&dlg, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(dlg.CaptionTableShown());
    ASSERT_TRUE(WaitFor([&] { return dlg.captionTable->Model()->rowCount() == 12; }))
        << dlg.captionTable->Model()->rowCount();
    for (int row = 0; row < 12; ++row)
        EXPECT_NE(std::find(cliTitle2.begin(), cliTitle2.end(), dlg.captionTable->Model()->SpuAt(row)->number),
                  cliTitle2.end());
    QTest::keyClick(&dlg, Qt::Key_L, Qt::ControlModifier);

    // "All titles": the first title's clock, as before; the shared caption
    // shows title 1 there.
    ASSERT_TRUE(PickFromList(dlg, dlg.titleCombo, "All titles"));
    EXPECT_EQ(Field(dlg, 1021)->text(), "18 SPUs");
    goTo("4", &label);
    ASSERT_NE(dlg.currentSpu, nullptr);
    EXPECT_FALSE(label.contains("title")) << label.toStdString();
    EXPECT_NE(dlg.currentSpu, shared);
    EXPECT_NEAR(TitleSeconds(dlg.TimesOf(dlg.currentSpu).start), 4.12, 0.04);
    // Its first caption again: title 1's place, title 2 named.
    goTo("0", &label);
    EXPECT_EQ(dlg.currentSpu, shared);
    lines.clear();
    for (const auto& line : PanelLines(dlg)) lines << line.first;
    EXPECT_TRUE(lines.contains("Title = 1  Chapter = 1")) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines.contains("Also in title 2")) << lines.join(" | ").toStdString();

    // The title box's own arrows: ">" to title 1, past the last title
    // nothing, "<" back.
    auto* nextTitle = dlg.Control(1041);
    auto* previousTitle = dlg.Control(1042);
    Click(dlg, nextTitle->mapTo(&dlg, nextTitle->rect().center()));
    EXPECT_EQ(dlg.titleCombo->currentIndex(), 1);
    EXPECT_EQ(Field(dlg, 1021)->text(), "12 SPUs");
    for (int i = 0; i < 2; ++i) Click(dlg, nextTitle->mapTo(&dlg, nextTitle->rect().center()));
    EXPECT_EQ(dlg.titleCombo->currentIndex(), 2);
    Click(dlg, previousTitle->mapTo(&dlg, previousTitle->rect().center()));
    EXPECT_EQ(dlg.titleCombo->currentIndex(), 1);

    // Apply to all selected, with title 1 chosen: its SPUs move, title 2's
    // own do not.
    EXPECT_EQ(dlg.titleCombo->currentText(), "Title 1");
    EXPECT_EQ(Field(dlg, 1021)->text(), "12 SPUs");
    TypeMove(dlg, "-4");
    QTest::mouseClick(dlg.Control(1028), Qt::LeftButton);
    WaitForJob(dlg);
    int moved = 0;
    for (int k = 0; k < dlg.spuCount.load(); ++k) {
        const CSubpic* spu = dlg.Spu(k);
        EXPECT_EQ(spu->modified != 0, dlg.TitlePlays(spu, 1)) << "SPU# " << spu->number;
        moved += spu->modified != 0;
    }
    EXPECT_EQ(moved, 12);
    EXPECT_TRUE(errors.empty());

    // The same VOB files without their IFO, opened next with title 1
    // chosen: the box is back to its one entry, and every SPU is selected.
    fs::create_directories(dir + "/no_ifo");
    const std::string alone = dir + "/no_ifo/VTS_01_1.VOB";
    fs::copy_file(set.vobPaths[0], alone);
    Answer(QMessageBox::Ok);
    Open(dlg, {alone});
    EXPECT_EQ(dlg.titleCombo->count(), 1);
    EXPECT_FALSE(dlg.titleCombo->isEnabled());
    EXPECT_EQ(Field(dlg, 1021)->text(), "18 SPUs");
}

// On NTSC video whose pictures carry their own number (B pictures in open
// GOPs), each caption is shown over the picture a player shows at its start,
// stepping with the key and the mouse: the picture numbered by the time
// since the first picture, 3003 ticks each.
TEST_F(WindowTest, TheCaptionsPictureIsTheOneAtItsStart)
{
    fixtures::AuthoringDesc d;
    d.ntsc = true;
    d.seconds = 8;
    d.spusPerStream = 8;
    d.chapters = 3;
    d.videoFilter = fixtures::FrameNumberFilter();
    d.encoderOptions = "-bf 2";
    fixtures::AuthoredSet cached;
    std::string why;
    const fixtures::AuthoringResult result = fixtures::AuthorTitleSet(d, cached, why);
    if (result == fixtures::AuthoringResult::ToolsMissing) GTEST_SKIP() << why;
    ASSERT_EQ(result, fixtures::AuthoringResult::Ok) << why;
    // A copy of its own: other tests read the cached set, and their locks
    // would make the window open it for reading only.
    const fixtures::AuthoredSet set = fixtures::CopyAuthoredSet(cached, dir + "/numbered");
    // The first picture's PTS: the start PTM of the first NAV pack.
    const std::vector<uint8_t> bytes = test_util::ReadAll(set.vobPaths[0]);
    ASSERT_GT(bytes.size(), 2048u);
    const int64_t firstPts = (int64_t{bytes[57]} << 24) | (bytes[58] << 16) | (bytes[59] << 8) | bytes[60];

    CTesseraDlg dlg;
    dlg.show();
    Open(dlg, set.vobPaths);
    ASSERT_EQ(dlg.selectionCount.load(), 16);
    auto* next = static_cast<QPushButton*>(dlg.Control(1013));
    for (int k = 0; k < 16; ++k) {
        ASSERT_NE(dlg.currentSpu, nullptr);
        const CSubpic* spu = dlg.currentSpu;
        const TitleTimes t = dlg.TimesOf(spu);
        const int64_t start = spu->pts + (t.start - t.ptsTime);
        const PictureRef picture = dlg.preview->LastPicture();
        ASSERT_NE(picture, nullptr) << k;
        EXPECT_EQ(fixtures::ReadFrameNumber(picture->data[0], picture->linesize[0]), (start - firstPts) / 3003)
            << "SPU " << k << " at " << FormatTitleTime(t.start);
        if (k % 2) QTest::mouseClick(next, Qt::LeftButton);
        else QTest::keyClick(&dlg, Qt::Key_Right);
    }
}

// While the window waits for a worker it serves our own queues only: a call
// queued with Qt (a drop, the command line's files, the fit's dialog) runs
// once the wait is over, never nested inside it.
TEST_F(WindowTest, TheWindowsWaitsRunNoCallQueuedWithQt)
{
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    int ran = 0;
    QTimer::singleShot(0, &dlg, [&] { ++ran; });
    dlg.ShowSpu(2);  // waits for the preview's picture of it
    EXPECT_EQ(ran, 0) << "a queued call ran inside the preview's wait";
    EXPECT_EQ(dlg.currentSpu, dlg.Selected(2));
    ASSERT_TRUE(WaitFor([&] { return ran == 1; }));

    // The command line's files arrive while a drop opens another set: they
    // come after it, find its scan running, and are left alone.
    const std::vector<std::string> other = CopySet(master, dir + "/other");
    dlg.RememberFiles(other);
    Open(dlg);
    EXPECT_TRUE(dlg.windowTitle().startsWith(QString::fromStdString(paths[0]))) << dlg.windowTitle().toStdString();
    ASSERT_TRUE(WaitFor([&] { return dlg.jobRunning.load() == 0; }));
    QTest::qWait(50);
    EXPECT_TRUE(dlg.windowTitle().startsWith(QString::fromStdString(paths[0]))) << dlg.windowTitle().toStdString();
    EXPECT_EQ(dlg.spuCount.load(), 6);
    EXPECT_TRUE(errors.empty()) << errors[0].toStdString();
}

namespace {

// A window whose look at the film holds at its second picture until it is
// asked to stop (at most 10 s).
class HeldLookDlg : public CTesseraDlg {
public:
    ~HeldLookDlg() override { StopJob(); }
    std::atomic<bool> held{false};

protected:
    void OnPictureLooked(int k, int) override
    {
        if (k < 1) return;
        held.store(true);
        for (int i = 0; i < 10000 && !abortRequested.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Rejects every modal dialog that comes up while it lives, and counts them.
struct ModalWatch {
    QTimer timer;
    int seen = 0;
    ModalWatch()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++seen;
                modal->reject();
            }
        });
        timer.start();
    }
};

}  // namespace

// Abort! (a click) and Esc stop the look at the film: nothing of it is kept,
// no dialog opens, and the status line says it stopped.
TEST_F(WindowTest, AStoppedLookAtTheFilmKeepsNothingAndOpensNoDialog)
{
    HeldLookDlg dlg;
    dlg.show();
    Open(dlg);
    ModalWatch watch;
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Esc" : "Abort!");
        dlg.held.store(false);
        FromContextMenu(dlg, QString::fromUtf8(FIT_MENU_TEXT), true);
        ASSERT_TRUE(WaitFor([&] { return dlg.held.load(); }));
        ASSERT_TRUE(dlg.scanDlg->isVisible());
        QWidget* abort = dlg.scanDlg->Control(IDC_ABORT);
        ASSERT_TRUE(abort->isEnabled());
        if (byKey)
            QTest::keyClick(dlg.scanDlg, Qt::Key_Escape);
        else
            QTest::mouseClick(abort, Qt::LeftButton, {}, abort->rect().center());
        WaitForJob(dlg);
        QTest::qWait(100);
        EXPECT_EQ(watch.seen, 0) << "the fit's dialog opened after the look stopped";
        EXPECT_FALSE(dlg.fitSearched) << "a stopped look keeps its rows";
        EXPECT_EQ(dlg.StatusLine(), "Looking for the picture stopped: nothing kept, no caption moved");
    }
    for (int k = 0; k < 6; ++k) EXPECT_FALSE(dlg.Spu(k)->modified) << k;
    EXPECT_TRUE(errors.empty());
}

// A close (Ctrl+Q) during the look stops it as it stops a scan: the window
// goes at once, and the fit's dialog never opens inside the close.
TEST_F(WindowTest, ClosingDuringTheLookAtTheFilmStopsIt)
{
    HeldLookDlg dlg;
    dlg.show();
    Open(dlg);
    ModalWatch watch;
    FromContextMenu(dlg, QString::fromUtf8(FIT_MENU_TEXT), true);
    ASSERT_TRUE(WaitFor([&] { return dlg.held.load(); }));
    QElapsedTimer clock;
    clock.start();
    QApplication::setActiveWindow(&dlg);
    QTest::keyClick(&dlg, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_LT(clock.elapsed(), 5000) << "the close waited for the look";
    ASSERT_TRUE(WaitFor([&] { return dlg.jobRunning.load() == 0; }));
    QTest::qWait(100);
    EXPECT_EQ(watch.seen, 0) << "the fit's dialog opened inside the close";
    EXPECT_FALSE(dlg.fitSearched);
    EXPECT_TRUE(errors.empty());
}

namespace {

QPoint RowCentre(QTableView* view, int row) { return view->visualRect(view->model()->index(row, 0)).center(); }

// A click on the header of `column`.
void ClickHeader(QTableView* view, int column)
{
    QHeaderView* header = view->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

}  // namespace

// The caption table, with the mouse: a click makes a row's SPU current, Up
// and Down move, a header sorts, the search narrows, and Shift- and
// Ctrl-clicks select what "Apply to all selected" gives the edit to.
TEST_F(WindowTest, TheCaptionTableChoosesSortsSearchesAndSelectsWhatApplyActsOn)
{
    int tableWidth = 0;
    {
        CTesseraDlg dlg;
        dlg.show();
        Open(dlg);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        EXPECT_FALSE(dlg.captionTable->isVisible()) << "hidden by default";
        const int before = dlg.width();
        QApplication::setActiveWindow(&dlg);
        QTest::keyClick(&dlg, Qt::Key_L, Qt::ControlModifier);
        ASSERT_TRUE(dlg.captionTable->isVisible());
        EXPECT_EQ(dlg.ContentWidth(), before) << "the picture and the controls keep their room";
        EXPECT_EQ(dlg.captionTable->geometry().left(), dlg.ContentWidth());
        EXPECT_GE(dlg.captionTable->width(), CCaptionTable::MINIMUM_WIDTH);
        // Its grip, dragged 40 pixels to the left: the table widens, the
        // picture and the controls give the room; and back.
        dlg.resize(before + 400, dlg.height());
        ASSERT_TRUE(WaitFor([&] { return dlg.width() == before + 400; }, 3000)) << dlg.width();
        const int wideBefore = dlg.captionTable->width();
        const int contentBefore = dlg.ContentWidth();
        for (const int dx : {-40, 40}) {
            const QPoint grip(dlg.captionTable->x() + CCaptionTable::GRIP_WIDTH / 2, dlg.height() / 2);
            Press(dlg, grip);
            QTest::mouseMove(dlg.windowHandle(), grip + QPoint(dx / 2, 0));
            QTest::mouseMove(dlg.windowHandle(), grip + QPoint(dx, 0));
            Release(dlg, grip + QPoint(dx, 0));
            EXPECT_EQ(dlg.captionTable->width(), dx < 0 ? wideBefore + 40 : wideBefore);
            EXPECT_EQ(dlg.ContentWidth(), dx < 0 ? contentBefore - 40 : contentBefore);
            EXPECT_EQ(dlg.captionTable->geometry().right(), dlg.width() - 1);
        }
        dlg.resize(before + wideBefore, dlg.height());
        ASSERT_TRUE(WaitFor([&] { return dlg.width() == before + wideBefore; }, 3000));
        tableWidth = dlg.captionTable->width();
        QTableView* view = dlg.captionTable->View();
        CCaptionTableModel* model = dlg.captionTable->Model();
        ASSERT_EQ(model->rowCount(), 6);
        for (int r = 0; r < 6; ++r) EXPECT_EQ(model->SpuAt(r), dlg.Spu(r)) << "the scan's order";
        EXPECT_EQ(model->data(model->index(0, CCaptionTableModel::COL_NUMBER)).toString(), "0");
        EXPECT_EQ(model->data(model->index(0, CCaptionTableModel::COL_ROWS)).toString(),
                  QString("%1-%2").arg(dlg.Spu(0)->sy).arg(dlg.Spu(0)->ey));

        // A click: the row's SPU is shown; Down goes on to the next row.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowCentre(view, 3));
        EXPECT_EQ(dlg.currentSpu, model->SpuAt(3));
        EXPECT_EQ(dlg.Selected(dlg.positionSlider->value()), dlg.currentSpu);
        QTest::keyClick(view->viewport(), Qt::Key_Down);
        EXPECT_EQ(dlg.currentSpu, model->SpuAt(4));
        // The window's own keys move the table's current row along.
        QTest::keyClick(&dlg, Qt::Key_Home);
        EXPECT_EQ(view->currentIndex().row(), model->RowOf(dlg.currentSpu));

        // A header sorts; a second click turns the order round.
        auto starts = [&] {
            std::vector<std::string> out;
            for (int r = 0; r < model->rowCount(); ++r)
                out.push_back(FormatTitleTime(dlg.TimesOf(model->SpuAt(r)).start));
            return out;
        };
        ClickHeader(view, CCaptionTableModel::COL_START);
        std::vector<std::string> up = starts();
        EXPECT_TRUE(std::is_sorted(up.begin(), up.end())) << up.front() << " .. " << up.back();
        ClickHeader(view, CCaptionTableModel::COL_START);
        std::vector<std::string> down = starts();
        EXPECT_TRUE(std::is_sorted(down.rbegin(), down.rend()));
        ClickHeader(view, CCaptionTableModel::COL_ROWS);
        for (int r = 1; r < model->rowCount(); ++r) EXPECT_LE(model->SpuAt(r - 1)->sy, model->SpuAt(r)->sy) << r;
        ClickHeader(view, CCaptionTableModel::COL_NUMBER);
        for (int r = 0; r < model->rowCount(); ++r) ASSERT_EQ(model->SpuAt(r), dlg.Spu(r));

        // The search: numbers, a time, rows; text that is none shows nothing.
        QLineEdit* search = dlg.captionTable->SearchField();
        const struct {
            const char* text;
            int rows;
        } searches[] = {{"2,4", 2}, {"1-3", 3}, {"rows 0-719", 6}, {"9:59:59", 0}, {"xyz", 0}, {"", 6}};
        for (const auto& s : searches) {
            search->selectAll();
            if (*s.text) QTest::keyClicks(search, s.text);
            else QTest::keyClick(search, Qt::Key_Backspace);
            EXPECT_EQ(model->rowCount(), s.rows) << s.text;
        }
        const std::string first = FormatTitleTime(dlg.TimesOf(dlg.Spu(1)).start);  // "0:00:01.500"
        search->selectAll();
        QTest::keyClicks(search, QString::fromStdString(first.substr(2, 5)));  // its second, "00:01"
        EXPECT_GE(model->rowCount(), 1);
        for (int r = 0; r < model->rowCount(); ++r)
            EXPECT_EQ(FormatTitleTime(dlg.TimesOf(model->SpuAt(r)).start).substr(0, 7), first.substr(0, 7));
        search->clear();
        ASSERT_EQ(model->rowCount(), 6);

        // Rows 1 to 3 with Shift, 5 with Ctrl: the move typed for the
        // current SPU (row 3's) goes to those four alone.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowCentre(view, 1));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, RowCentre(view, 3));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, RowCentre(view, 5));
        EXPECT_EQ(dlg.captionTable->SelectedSpus().size(), 4u);
        // The current SPU is the last clicked: give it back row 3's.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, RowCentre(view, 3));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, RowCentre(view, 3));
        ASSERT_EQ(dlg.currentSpu, model->SpuAt(3));
        ASSERT_EQ(dlg.captionTable->SelectedSpus().size(), 4u);
        TypeMove(dlg, "10");
        QTest::mouseClick(dlg.Control(1028), Qt::LeftButton);
        WaitForJob(dlg);
        for (int r = 0; r < 6; ++r) {
            const bool selected = r == 1 || r == 2 || r == 3 || r == 5;
            EXPECT_EQ(model->SpuAt(r)->moveOffset, selected ? 10 : 0) << r;
            EXPECT_EQ(model->data(model->index(r, CCaptionTableModel::COL_MODIFIED)).toString(), selected ? "*" : "")
                << r;
        }
        Answer(QMessageBox::Discard);
        EXPECT_TRUE(dlg.close());
    }
    // Shown, and its width, the next time.
    CTesseraDlg again;
    again.show();
    EXPECT_TRUE(again.captionTable->isVisible());
    EXPECT_EQ(again.captionTable->width(), tableWidth);
    QApplication::setActiveWindow(&again);
    const int wide = again.width();
    QTest::keyClick(&again, Qt::Key_L, Qt::ControlModifier);
    EXPECT_FALSE(again.captionTable->isVisible());
    EXPECT_EQ(again.width(), wide - tableWidth);
}

namespace {

// Types `text` into an edit field of the window, reached with the mouse,
// and presses Enter.
void TypeInto(CTesseraDlg& dlg, int id, const QString& text)
{
    QApplication::setActiveWindow(&dlg);
    QWidget* field = dlg.Control(id);
    QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, {}, field->geometry().center());
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

void CliSet(const std::vector<std::string>& paths, const std::string& args)
{
    std::string cmd = std::string(TESSERA_CLI) + " set " + args + " --write";
    for (const auto& p : paths) cmd += " '" + p + "'";
    cmd += " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

int StopDelayOf(const CSubpic* spu) { return spu->StopSequence() >= 0 ? spu->dcsq[spu->StopSequence()].delay : -1; }

}  // namespace

// The end field: a typed end changes the stop delay alone (the table's End
// and Duration follow), Revert to saved takes it back, Apply to all selected
// gives the rows selected the same duration, refusals change nothing, and the
// save writes what tessera-cli set --end and --duration write.
TEST_F(WindowTest, TheEndFieldSetsTheStopDelayAsTessera_cliSetDoes)
{
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const Bytes original = ReadBytes(paths[0]);
    QApplication::setActiveWindow(&dlg);
    QTest::keyClick(&dlg, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(dlg.captionTable->isVisible());
    QTableView* view = dlg.captionTable->View();
    CCaptionTableModel* model = dlg.captionTable->Model();
    ASSERT_EQ(model->rowCount(), 6);
    auto cell = [&](int row, int column) { return model->data(model->index(row, column)).toString(); };
    auto* endField = Field(dlg, IDC_END_FIELD);
    auto* durationField = Field(dlg, IDC_DURATION_FIELD);

    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowCentre(view, 0));
    CSubpic* first = dlg.Spu(0);
    ASSERT_EQ(dlg.currentSpu, first);
    const TitleTimes was = dlg.TimesOf(first);
    ASSERT_TRUE(was.known && was.hasEnd);
    EXPECT_EQ(endField->text().toStdString(), FormatTitleTime(was.end));
    EXPECT_EQ(durationField->text(), "1.138") << "100 steps of 1024 ticks";
    EXPECT_EQ(cell(0, CCaptionTableModel::COL_END), endField->text());

    // An end typed 3.5 s after the start: the nearest step of the delay.
    const std::string endText = FormatTitleTime(was.start + 315000);
    TypeInto(dlg, IDC_END_FIELD, QString::fromStdString(endText));
    const int delay = static_cast<int>(std::llround((was.start + 315000 - was.ptsTime) / 1024.0));
    EXPECT_EQ(StopDelayOf(first), delay);
    EXPECT_TRUE(first->modified);
    const TitleTimes now = dlg.TimesOf(first);
    EXPECT_EQ(now.start, was.start);
    EXPECT_EQ(now.end, was.ptsTime + delay * 1024);
    EXPECT_EQ(cell(0, CCaptionTableModel::COL_END).toStdString(), FormatTitleTime(now.end));
    EXPECT_EQ(cell(0, CCaptionTableModel::COL_DURATION), QString::number((now.end - now.start) / 90000.0, 'f', 3));
    EXPECT_EQ(cell(0, CCaptionTableModel::COL_MODIFIED), "*");
    EXPECT_EQ(endField->text().toStdString(), FormatTitleTime(now.end));
    // In the field, Left, Right, Home and End move its cursor, not to
    // another SPU.
    QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, {}, endField->geometry().center());
    ASSERT_TRUE(endField->hasFocus());
    for (const Qt::Key key : {Qt::Key_End, Qt::Key_Left, Qt::Key_Home, Qt::Key_Right}) {
        QTest::keyClick(endField, key);
        EXPECT_EQ(dlg.currentSpu, first) << key;
    }
    EXPECT_EQ(endField->cursorPosition(), 1);

    // Revert to saved: the delay as the file holds it.
    QTest::mouseClick(dlg.revertButton, Qt::LeftButton);
    EXPECT_EQ(StopDelayOf(first), 100);
    EXPECT_FALSE(first->modified);
    EXPECT_EQ(cell(0, CCaptionTableModel::COL_END).toStdString(), FormatTitleTime(was.end));
    EXPECT_EQ(endField->text().toStdString(), FormatTitleTime(was.end));

    // Refusals, each said and nothing changed: no stop sequence (SPU 1),
    // past the 16-bit delay, before the start, text that is no time.
    const struct {
        int row, field;
        const char* typed;
        const char* said;
    } refusals[] = {
        {1, IDC_DURATION_FIELD, "2", "it has no stop sequence"},
        {0, IDC_DURATION_FIELD, "800", "past the 16-bit field"},
        {0, IDC_END_FIELD, "0:00:00.000", "would end it before it starts"},
        {0, IDC_DURATION_FIELD, "two", "\"two\" is no duration"},
    };
    for (const auto& r : refusals) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowCentre(view, r.row));
        const int before = StopDelayOf(dlg.currentSpu);
        const QString shown = Field(dlg, r.field)->text();
        errors.clear();
        TypeInto(dlg, r.field, r.typed);
        ASSERT_EQ(errors.size(), 1u) << r.typed;
        EXPECT_TRUE(errors[0].contains(r.said)) << errors[0].toStdString();
        EXPECT_EQ(StopDelayOf(dlg.currentSpu), before) << r.typed;
        EXPECT_FALSE(dlg.currentSpu->modified) << r.typed;
        EXPECT_EQ(Field(dlg, r.field)->text(), shown) << r.typed;
    }
    errors.clear();

    // A duration for row 2, then Apply to rows 2 and 4 (Ctrl-clicks) only.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowCentre(view, 2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, RowCentre(view, 4));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, RowCentre(view, 2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, RowCentre(view, 2));
    ASSERT_EQ(dlg.currentSpu, dlg.Spu(2));
    ASSERT_EQ(dlg.captionTable->SelectedSpus().size(), 2u);
    TypeInto(dlg, IDC_DURATION_FIELD, "2.5");
    const int durationDelay = static_cast<int>(std::llround(2.5 * 90000 / 1024));
    EXPECT_EQ(StopDelayOf(dlg.Spu(2)), durationDelay);
    const std::string durationText = durationField->text().toStdString();
    EXPECT_EQ(durationText, QString::number(durationDelay * 1024 / 90000.0, 'f', 3).toStdString());
    QTest::mouseClick(dlg.Control(IDC_APPLY), Qt::LeftButton);
    WaitForJob(dlg);
    EXPECT_TRUE(errors.empty()) << errors[0].toStdString();
    for (int k = 0; k < 6; ++k) {
        const bool selected = k == 2 || k == 4;
        EXPECT_EQ(dlg.Spu(k)->modified != 0, selected) << k;
        EXPECT_EQ(StopDelayOf(dlg.Spu(k)), selected ? durationDelay : SET_SPUS[k].delay) << k;
        EXPECT_EQ(cell(k, CCaptionTableModel::COL_DURATION),
                  k == 1 ? QString("infinite") : QString::number(StopDelayOf(dlg.Spu(k)) * 1024 / 90000.0, 'f', 3))
            << k;
    }

    // SPU 0's end again, then the save: the bytes of tessera-cli set.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowCentre(view, 0));
    TypeInto(dlg, IDC_END_FIELD, QString::fromStdString(endText));
    Answer(QMessageBox::Ok);
    QTest::mouseClick(dlg.Control(IDC_SAVE), Qt::LeftButton);
    WaitForJob(dlg);
    EXPECT_FALSE(dlg.Spu(0)->modified);
    const std::vector<std::string> cliPaths = CopySet(master, dir + "/cli");
    CliSet(cliPaths, "--spu 0 --end " + endText);
    CliSet(cliPaths, "--spu 2,4 --duration " + durationText);
    const Bytes saved = ReadBytes(paths[0]);
    EXPECT_NE(saved, original);
    EXPECT_TRUE(saved == ReadBytes(cliPaths[0])) << "the window and tessera-cli set --write differ";
    // Only the stop sequences' delay bytes changed.
    std::set<int64_t> delayBytes;
    for (int k : {0, 2, 4}) {
        const CSubpic& spu = *dlg.Spu(k);
        const int at = spu.dcsq[spu.StopSequence()].offset;
        delayBytes.insert(FilePosition(spu, at));
        delayBytes.insert(FilePosition(spu, at + 1));
    }
    for (int64_t pos : Differences(original, saved)) EXPECT_TRUE(delayBytes.count(pos)) << "byte " << pos;
    EXPECT_TRUE(errors.empty());
}

// Two titles that share a source file, first in one and last in the other:
// the table's Title column names the first title that plays each SPU and
// the others after it, the Chapter column its chapter there, and a click on
// either header sorts by title, then chapter. With title 2 chosen, the end
// field counts on its clock.
TEST_F(WindowTest, TheCaptionTableShowsAndSortsTitlesAndChapters)
{
    fixtures::AuthoringDesc d;
    d.vobFiles = 3;
    d.titles = {{0, 1}, {2, 0}};  // file 0 later in title 2
    d.streams = 1;
    d.spusPerStream = 3;
    fixtures::AuthoredSet set;
    std::string why;
    const fixtures::AuthoringResult result = fixtures::AuthorTitleSet(d, set, why);
    if (result == fixtures::AuthoringResult::ToolsMissing) GTEST_SKIP() << why;
    ASSERT_EQ(result, fixtures::AuthoringResult::Ok) << why;

    CTesseraDlg dlg;
    dlg.show();
    Open(dlg, set.vobPaths);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QApplication::setActiveWindow(&dlg);
    QTest::keyClick(&dlg, Qt::Key_L, Qt::ControlModifier);
    QTableView* view = dlg.captionTable->View();
    CCaptionTableModel* model = dlg.captionTable->Model();
    ASSERT_EQ(model->rowCount(), 9);
    std::map<std::string, int> seen;
    for (int r = 0; r < model->rowCount(); ++r) {
        const std::vector<TitlePlace> places = dlg.PlacesOf(model->SpuAt(r));
        ASSERT_FALSE(places.empty()) << r;
        const std::string title = model->data(model->index(r, CCaptionTableModel::COL_TITLE)).toString().toStdString();
        ++seen[title];
        EXPECT_EQ(title, places.size() == 2 ? "1 (also 2)" : std::to_string(places[0].title)) << r;
        EXPECT_EQ(model->data(model->index(r, CCaptionTableModel::COL_CHAPTER)).toString(),
                  QString::number(places[0].chapter))
            << r;
    }
    EXPECT_EQ(seen, (std::map<std::string, int>{{"1", 3}, {"1 (also 2)", 3}, {"2", 3}}));

    auto placeAt = [&](int r) {
        const TitlePlace p = dlg.PlacesOf(model->SpuAt(r))[0];
        return std::make_pair(p.title, p.chapter);
    };
    for (const int column : {CCaptionTableModel::COL_CHAPTER, CCaptionTableModel::COL_TITLE}) {
        ClickHeader(view, column);  // down the titles
        for (int r = 1; r < model->rowCount(); ++r) {
            if (column == CCaptionTableModel::COL_CHAPTER)
                EXPECT_LE(placeAt(r - 1), placeAt(r)) << r;
            else
                EXPECT_LE(placeAt(r - 1).first, placeAt(r).first) << r;
        }
        ClickHeader(view, column);  // and up
        EXPECT_EQ(placeAt(0).first, 2);
        EXPECT_EQ(placeAt(model->rowCount() - 1).first, 1);
    }

    // Title 2 chosen: the end field counts on its clock, as the info panel
    // does, for a caption it shares with title 1.
    ASSERT_TRUE(PickFromList(dlg, dlg.titleCombo, dlg.titleCombo->itemText(2)));
    ASSERT_EQ(dlg.ChosenTitle(), 2);
    // The rows show title 2's chapter and clock, as the info panel does;
    // Start sorts and the search finds on that clock.
    ASSERT_EQ(model->rowCount(), 6);
    auto inTitle2 = [&](int r) {
        for (const TitlePlace& p : dlg.PlacesOf(model->SpuAt(r)))
            if (p.title == 2) return p;
        ADD_FAILURE() << "row " << r << " is in no title 2";
        return TitlePlace();
    };
    auto cell = [&](int r, int column) { return model->data(model->index(r, column)).toString().toStdString(); };
    for (int r = 0; r < model->rowCount(); ++r) {
        const TitlePlace p = inTitle2(r);
        EXPECT_EQ(cell(r, CCaptionTableModel::COL_TITLE),
                  dlg.PlacesOf(model->SpuAt(r)).size() == 2 ? "2 (also 1)" : "2") << r;
        EXPECT_EQ(cell(r, CCaptionTableModel::COL_CHAPTER), std::to_string(p.chapter)) << r;
        EXPECT_EQ(cell(r, CCaptionTableModel::COL_START), FormatTitleTime(p.times.start)) << r;
        EXPECT_EQ(cell(r, CCaptionTableModel::COL_END), FormatTitleTime(p.times.end)) << r;
    }
    ClickHeader(view, CCaptionTableModel::COL_START);
    if (cell(0, CCaptionTableModel::COL_START) > cell(1, CCaptionTableModel::COL_START))
        ClickHeader(view, CCaptionTableModel::COL_START);
    for (int r = 1; r < model->rowCount(); ++r) EXPECT_LT(inTitle2(r - 1).times.start, inTitle2(r).times.start) << r;
    const TitlePlace last = inTitle2(model->rowCount() - 1);
    ASSERT_GT(dlg.PlacesOf(model->SpuAt(model->rowCount() - 1)).size(), 1u) << "file 0 plays last in title 2";
    QLineEdit* search = dlg.captionTable->SearchField();
    QTest::keyClicks(search, QString::fromStdString(FormatTitleTime(last.times.start)));
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(inTitle2(0).times.start, last.times.start);
    search->clear();
    ASSERT_EQ(model->rowCount(), 6);
    ClickHeader(view, CCaptionTableModel::COL_NUMBER);
    int shared = -1;
    for (int r = 0; r < model->rowCount() && shared < 0; ++r)
        if (dlg.PlacesOf(model->SpuAt(r)).size() == 2) shared = r;
    ASSERT_GE(shared, 0);
    CSubpic* spu = model->SpuAt(shared);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowCentre(view, shared));
    ASSERT_EQ(dlg.currentSpu, spu);
    const TitleTimes second = dlg.PlacesOf(spu)[1].times;
    ASSERT_NE(second.end, dlg.TimesOf(spu).end);
    const QString shown = Field(dlg, IDC_END_FIELD)->text();
    EXPECT_EQ(shown.toStdString(), FormatTitleTime(second.end));
    EXPECT_TRUE(dlg.infoPanel->toPlainText().contains("End = " + shown)) << dlg.infoPanel->toPlainText().toStdString();
    TypeInto(dlg, IDC_END_FIELD, QString::fromStdString(FormatTitleTime(second.start + 180000)));
    EXPECT_EQ(StopDelayOf(spu), std::llround((second.start + 180000 - second.ptsTime) / 1024.0));
    EXPECT_EQ(dlg.PlacesOf(spu)[1].times.end - dlg.PlacesOf(spu)[1].times.start,
              StopDelayOf(spu) * 1024 - (second.start - second.ptsTime));
    Answer(QMessageBox::Discard);
    EXPECT_TRUE(dlg.close());
}

// The Picture column: each caption's visible pixels at the row's height,
// made after the paint that asked for them and painted into its cell; a
// caption made clear with the transparency slider shows none, and its
// revert brings its picture back.
TEST_F(WindowTest, TheCaptionTableShowsEachCaptionsPictureAtTheRowHeight)
{
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QApplication::setActiveWindow(&dlg);
    QTest::keyClick(&dlg, Qt::Key_L, Qt::ControlModifier);
    QTableView* view = dlg.captionTable->View();
    CCaptionTableModel* model = dlg.captionTable->Model();
    CCaptionTableDelegate* delegate = dlg.captionTable->Delegate();
    ASSERT_EQ(model->rowCount(), 6);
    auto allMade = [&] {
        return WaitFor([&] {
            for (int r = 0; r < 6; ++r)
                if (delegate->PictureOf(model->SpuAt(r)).isNull()) return false;
            return delegate->PendingPictures() == 0;
        }, 5000);
    };
    ASSERT_TRUE(allMade());
    // The cell less a pixel all round (and the grid's line).
    const int height = view->visualRect(model->index(0, CCaptionTableModel::COL_PICTURE)).height() - 2;
    ASSERT_GE(height, view->rowHeight(0) - 4);
    for (int r = 0; r < 6; ++r) {
        const QImage picture = delegate->PictureOf(model->SpuAt(r));
        // Every pixel of the 64 x 20 captions is visible: their aspect.
        EXPECT_EQ(picture.height(), height) << r;
        EXPECT_EQ(picture.width(), 64 * height / 20) << r;
        // The cell shows it, after the paint that made it.
        view->viewport()->repaint();
        const QImage shown = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect cell = view->visualRect(model->index(r, CCaptionTableModel::COL_PICTURE));
        EXPECT_EQ(shown.copy(QRect(cell.topLeft() + QPoint(1, 1), picture.size())), picture) << r;
    }
    const QImage before = delegate->PictureOf(dlg.Spu(0));

    // Row 0's caption, clear: its picture goes; its revert brings it back.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowCentre(view, 0));
    ASSERT_EQ(dlg.currentSpu, dlg.Spu(0));
    const QPoint handle = HandleCentre(dlg.contrastSlider);
    Press(dlg, handle);
    QTest::mouseMove(dlg.windowHandle(), handle - QPoint(dlg.contrastSlider->width(), 0));
    Release(dlg, handle - QPoint(dlg.contrastSlider->width(), 0));
    ASSERT_EQ(dlg.contrastSlider->value(), 0);
    ASSERT_TRUE(dlg.Spu(0)->modified);
    EXPECT_TRUE(WaitFor([&] { return delegate->PendingPictures() == 0 && delegate->PictureOf(dlg.Spu(0)).isNull(); },
                        5000));
    QTest::mouseClick(dlg.revertButton, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return delegate->PendingPictures() == 0 && delegate->PictureOf(dlg.Spu(0)) == before; },
                        5000));
}

// A duration reverted is no longer part of the SPU's edit: a move made after
// the revert is all that Apply to all selected gives the others.
TEST_F(WindowTest, ARevertedDurationIsNotAppliedWithALaterMove)
{
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ASSERT_EQ(dlg.currentSpu, dlg.Spu(0));
    TypeInto(dlg, IDC_DURATION_FIELD, "3");
    ASSERT_TRUE(dlg.Spu(0)->modified);
    QTest::mouseClick(dlg.revertButton, Qt::LeftButton);
    ASSERT_FALSE(dlg.Spu(0)->modified);
    TypeMove(dlg, "-20");
    QTest::mouseClick(dlg.Control(IDC_APPLY), Qt::LeftButton);
    WaitForJob(dlg);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(StopDelayOf(dlg.Spu(k)), SET_SPUS[k].delay) << k;
        EXPECT_EQ(dlg.Spu(k)->moveOffset, -20) << k;
    }
    EXPECT_TRUE(errors.empty());
    Answer(QMessageBox::Discard);
    EXPECT_TRUE(dlg.close());
}

// Apply to all selected gives the duration to each SPU that can take it; one
// without a stop sequence is named with the reason, counted, and left as
// it was.
TEST_F(WindowTest, ApplyingADurationNamesTheSpuWithoutAStopSequenceAndLeavesIt)
{
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ASSERT_EQ(dlg.currentSpu, dlg.Spu(0));
    TypeInto(dlg, IDC_DURATION_FIELD, "2.5");
    const int delay = StopDelayOf(dlg.Spu(0));
    ASSERT_EQ(delay, std::llround(2.5 * 90000 / 1024));
    QTest::mouseClick(dlg.Control(IDC_APPLY), Qt::LeftButton);
    WaitForJob(dlg);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].startsWith("Subpic 1 (stream 0x20)")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains("end not changed: it has no stop sequence")) << errors[0].toStdString();
    EXPECT_EQ(errors[1], "1 SPU could not be changed");
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(dlg.Spu(k)->modified != 0, k != 1) << k;
        EXPECT_EQ(StopDelayOf(dlg.Spu(k)), k == 1 ? -1 : delay) << k;
    }
    Answer(QMessageBox::Discard);
    EXPECT_TRUE(dlg.close());
}
