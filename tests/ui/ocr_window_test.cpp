// "Recognise text..." and the text exports of "Export..." in the window, on
// captions drawn from known text and authored by spumux and dvdauthor: the
// job fills the caption table's Text column, keeps the texts per set in the
// cache, and a second run, a moved caption, a reopened set or an export
// takes them from there. Abort! keeps what was read; a damaged cache file
// is ignored. The SRT of the window is that of tessera-cli export.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fixtures/authoring.h"
#include "fixtures/test_util.h"
#include "fixtures/textcaption.h"
#include "ocr/ocrcache.h"
#include "ocr/ocrrun.h"
#include "spu/subpic.h"
#include "ui/captiontable.h"
#include "ui/captiontablemodel.h"
#include "ui/errorbox.h"
#include "ui/exportdlg.h"
#include "ui/scandlg.h"
#include "ui/tesseradlg.h"
#include "ui_test_util.h"

namespace {

const char* const TEXTS[] = {"Where were you last night?", "Take the map\nand the keys.", "Nobody believes that story.",
                             "We have to leave now.", "Thank you for everything.", "Keep your voice down!\nThey can hear us.",
                             "The train leaves at nine.", "Don't look back."};
constexpr int SPUS = static_cast<int>(std::size(TEXTS));

struct TextSet {
    fixtures::AuthoredSet set;
    std::string error;
};

// Drawn and authored once per process.
const TextSet& Authored()
{
    static TextSet out = [] {
        TextSet t;
        const std::string dir = test_util::ScratchDir("ui_ocr_images_" + std::to_string(::getpid()));
        fixtures::AuthoringDesc d;
        d.streams = 1;
        d.spusPerStream = SPUS;
        d.seconds = SPUS;
        d.chapters = 1;
        for (int k = 0; k < SPUS; ++k) {
            fixtures::CaptionDesc c;
            c.text = TEXTS[k];
            c.font = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
            c.pointSize = 28;
            const std::string png = dir + "/c" + std::to_string(k) + ".png";
            int w = 0, h = 0;
            if (!fixtures::DrawCaption(c, png, w, h, t.error)) return t;
            d.spuImages.push_back(png);
            d.spuLefts.push_back(((720 - w) / 2) & ~1);
            d.spuTops.push_back((576 - 60 - h) & ~1);
        }
        const auto result = fixtures::AuthorTitleSet(d, t.set, t.error);
        if (result == fixtures::AuthoringResult::ToolsMissing) t.error = "skip: " + t.error;
        return t;
    }();
    return out;
}

class OcrWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const TextSet& t = Authored();
        if (t.error.rfind("skip: ", 0) == 0) GTEST_SKIP() << t.error;
        ASSERT_EQ(t.error, "");
        if (!std::filesystem::exists("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata"))
            GTEST_SKIP() << "no Tesseract data for English";
        // One folder per test: ctest runs them side by side.
        dir = test_util::ScratchDir(std::string("ui_window_ocr_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        setenv("APPDATA", dir.c_str(), 1);
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
        CErrorBox::SetPresenter([this](const QString& text) { errors.push_back(text.toStdString()); });
        set = fixtures::CopyAuthoredSet(t.set, dir + "/set");
    }
    void TearDown() override { CErrorBox::SetPresenter({}); }

    void Open(CTesseraDlg& dlg)
    {
        dlg.show();
        dlg.OnDropFiles(set.vobPaths);
        ASSERT_TRUE(ui_test::WaitFor([&] { return dlg.jobRunning.load() == 0 && dlg.windowTitle().contains(" found"); }));
        ASSERT_EQ(dlg.selectionCount.load(), SPUS);
        if (!dlg.CaptionTableShown()) QTest::keyClick(&dlg, Qt::Key_L, Qt::ControlModifier);
        ASSERT_TRUE(dlg.captionTable->isVisible());
    }

    // "Recognise text..." from the window's context menu.
    static void Choose(CTesseraDlg& dlg)
    {
        auto* timer = ui_test::NewAnswerTimer();
        QObject::connect(timer, &QTimer::timeout, [timer] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            ui_test::Answered(timer);
            for (QAction* a : menu->actions()) {
                if (a->text() != QString::fromUtf8(RECOGNISE_MENU_TEXT)) continue;
                EXPECT_TRUE(a->isEnabled());
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
            ADD_FAILURE() << "no entry for the text in the menu";
            menu->hide();
        });
        timer->start();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), dlg.mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(&dlg, &event);
    }

    // Runs the job to its end: the SPUs recognised meanwhile.
    static int64_t Recognise(CTesseraDlg& dlg)
    {
        const int64_t before = g_ocrRecognised.load();
        Choose(dlg);
        EXPECT_TRUE(ui_test::WaitFor([&] { return dlg.jobRunning.load() == 0; }, 120000));
        return g_ocrRecognised.load() - before;
    }

    // The Text cell of the row of SPU k (of the scan's order), as shown.
    static std::string Cell(CTesseraDlg& dlg, int k)
    {
        CCaptionTableModel* model = dlg.captionTable->Model();
        const int row = model->RowOf(dlg.Spu(k));
        return model->data(model->index(row, CCaptionTableModel::COL_TEXT)).toString().toStdString();
    }

    static std::string Shown(int k)
    {
        std::string text = TEXTS[k];
        for (size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, " / ");
        return text;
    }

    // Selects the table's rows of SPUs first..last: a click, a Shift-click.
    static void SelectRows(CTesseraDlg& dlg, int first, int last)
    {
        QTableView* view = dlg.captionTable->View();
        CCaptionTableModel* model = dlg.captionTable->Model();
        const auto centre = [&](int k) {
            return view->visualRect(model->index(model->RowOf(dlg.Spu(k)), CCaptionTableModel::COL_NUMBER)).center();
        };
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre(first));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(last));
        ASSERT_EQ(dlg.captionTable->SelectedSpus().size(), static_cast<size_t>(last - first + 1));
    }

    // Export... with Ctrl+E: "SRT" chosen with the arrow keys, the folder
    // typed, the scope and the overwrite box clicked, then Export.
    static void ExportSrt(CTesseraDlg& dlg, const std::string& folder, CExportDlg::Scope scope, bool overwrite)
    {
        ui_test::AnswerNextModal([=](QWidget* w) {
            auto* box = qobject_cast<CExportDlg*>(w);
            ASSERT_NE(box, nullptr);
            const auto click = [](QWidget* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); };
            box->formatBox->setFocus();
            QTest::keyClick(box->formatBox, Qt::Key_Home);
            EXPECT_FALSE(box->forcedBox->isEnabled()) << "forced only is for the text formats";
            while (box->formatBox->currentText() != "SRT" && box->formatBox->currentIndex() + 1 < box->formatBox->count())
                QTest::keyClick(box->formatBox, Qt::Key_Down);
            ASSERT_EQ(box->formatBox->currentText(), "SRT");
            EXPECT_EQ(box->Format(), "srt");
            EXPECT_TRUE(box->forcedBox->isEnabled());
            QTest::mouseDClick(box->folderField, Qt::LeftButton);
            box->folderField->selectAll();
            QTest::keyClicks(box->folderField, QString::fromStdString(folder));
            click(box->scopeButtons[scope]);
            EXPECT_TRUE(box->scopeButtons[scope]->isChecked());
            if (overwrite != box->overwriteBox->isChecked()) click(box->overwriteBox);
            click(box->exportButton);
        });
        QTest::keyClick(&dlg, Qt::Key_E, Qt::ControlModifier);
    }

    // Closes the box that says what was written once it is up; it offers
    // the folder.
    static void CloseExportedBox(int* seen)
    {
        auto* timer = ui_test::NewAnswerTimer();
        QObject::connect(timer, &QTimer::timeout, [timer, seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            ui_test::Answered(timer);
            ++*seen;
            bool offersFolder = false;
            for (QAbstractButton* b : box->buttons()) offersFolder |= b->text() == "&Open folder";
            EXPECT_TRUE(offersFolder);
            QTest::mouseClick(box->button(QMessageBox::Close), Qt::LeftButton);
        });
        timer->start();
    }

    // Every file under `folder` with its bytes.
    static std::map<std::string, std::vector<uint8_t>> FilesIn(const std::string& folder)
    {
        std::map<std::string, std::vector<uint8_t>> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            files[e.path().filename().string()] = test_util::ReadAll(e.path().string());
        return files;
    }

    // The files in the cache's folder.
    std::vector<std::string> CacheFiles() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir + "/cache/tessera", ec))
            names.push_back(e.path().filename().string());
        return names;
    }

    std::string dir;
    fixtures::AuthoredSet set;
    std::vector<std::string> errors;
};

}  // namespace

TEST_F(OcrWindowTest, TheJobFillsTheTextColumnAndTheCacheSparesEveryLaterRun)
{
    {
        CTesseraDlg dlg;
        Open(dlg);
        for (int k = 0; k < SPUS; ++k) EXPECT_EQ(Cell(dlg, k), "") << k;
        // Rows 2 to 5 chosen with the mouse: a click, then a Shift-click.
        QTableView* view = dlg.captionTable->View();
        CCaptionTableModel* model = dlg.captionTable->Model();
        const auto centre = [&](int k) {
            return view->visualRect(model->index(model->RowOf(dlg.Spu(k)), CCaptionTableModel::COL_NUMBER)).center();
        };
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre(2));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(5));
        ASSERT_EQ(dlg.captionTable->SelectedSpus().size(), 4u);
        EXPECT_EQ(Recognise(dlg), 4);
        for (int k = 0; k < SPUS; ++k) EXPECT_EQ(Cell(dlg, k), k >= 2 && k <= 5 ? Shown(k) : "") << k;
        EXPECT_EQ(model->data(model->index(model->RowOf(dlg.Spu(5)), CCaptionTableModel::COL_TEXT), Qt::ToolTipRole)
                      .toString()
                      .toStdString(),
                  TEXTS[5]);
        EXPECT_EQ(dlg.StatusLine().toStdString(), "Text of 4 captions recognised, 0 from the cache");

        // No row selected: the boxes' selection, of which 4 are known.
        view->clearSelection();
        EXPECT_EQ(Recognise(dlg), SPUS - 4);
        for (int k = 0; k < SPUS; ++k) EXPECT_EQ(Cell(dlg, k), Shown(k)) << k;
        EXPECT_EQ(dlg.StatusLine().toStdString(), "Text of 4 captions recognised, 4 from the cache");
        EXPECT_EQ(Recognise(dlg), 0);

        // A caption moved two lines up keeps its text.
        dlg.ShowSpu(0);
        QTest::keyClick(&dlg, Qt::Key_Up, Qt::ControlModifier);
        ASSERT_TRUE(ui_test::WaitFor([&] { return dlg.Spu(0)->modified != 0; }));
        EXPECT_EQ(Cell(dlg, 0), Shown(0));
        EXPECT_EQ(Recognise(dlg), 0);
    }
    // One file, written whole (no temporary file left).
    const std::vector<std::string> files = CacheFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("ocr-", 0), 0u) << files[0];
    {
        // Reopened: the texts are there at once.
        CTesseraDlg dlg;
        Open(dlg);
        for (int k = 0; k < SPUS; ++k) EXPECT_EQ(Cell(dlg, k), Shown(k)) << k;
        EXPECT_EQ(Recognise(dlg), 0);
    }
    // A damaged file (cut short) is ignored: the set is read again.
    const std::string path = dir + "/cache/tessera/" + files[0];
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 5);
    {
        CTesseraDlg dlg;
        Open(dlg);
        for (int k = 0; k < SPUS; ++k) EXPECT_EQ(Cell(dlg, k), "") << k;
        EXPECT_EQ(Recognise(dlg), SPUS);
        for (int k = 0; k < SPUS; ++k) EXPECT_EQ(Cell(dlg, k), Shown(k)) << k;
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(OcrWindowTest, AbortKeepsWhatWasReadInAWholeCacheFile)
{
    CTesseraDlg dlg;
    Open(dlg);
    const int64_t before = g_ocrRecognised.load();
    Choose(dlg);
    // Abort! once the first caption is being read.
    ASSERT_TRUE(ui_test::WaitFor([&] { return g_ocrRecognised.load() > before || dlg.jobRunning.load() == 0; }, 60000));
    auto* abort = qobject_cast<QPushButton*>(dlg.scanDlg->Control(1001));
    ASSERT_NE(abort, nullptr);
    ASSERT_TRUE(dlg.jobRunning.load() != 0) << "the job ended before Abort! could be clicked";
    EXPECT_TRUE(abort->isEnabled());
    QTest::mouseClick(abort, Qt::LeftButton);
    ASSERT_TRUE(ui_test::WaitFor([&] { return dlg.jobRunning.load() == 0; }, 60000));
    EXPECT_EQ(dlg.StatusLine().toStdString().rfind("Recognition stopped: text of ", 0), 0u)
        << dlg.StatusLine().toStdString();
    int shown = 0;
    for (int k = 0; k < SPUS; ++k)
        if (!Cell(dlg, k).empty()) {
            EXPECT_EQ(Cell(dlg, k), Shown(k)) << k;
            ++shown;
        }
    EXPECT_LT(shown, SPUS);
    // The file holds exactly what the table shows, whole.
    COcrTextCache cache;
    if (shown > 0) {
        ASSERT_TRUE(cache.Load(dlg.ocrCacheFile));
    }
    EXPECT_EQ(cache.Size(), static_cast<size_t>(shown));
    for (const std::string& name : CacheFiles()) EXPECT_EQ(name.find(".txt."), std::string::npos) << name;
    // The rest is read by the next run, and nothing twice.
    EXPECT_EQ(Recognise(dlg), SPUS - shown);
    for (int k = 0; k < SPUS; ++k) EXPECT_EQ(Cell(dlg, k), Shown(k)) << k;
}

TEST_F(OcrWindowTest, AMissingLanguagePackIsNamedAndNothingRuns)
{
    const std::string empty = dir + "/tessdata";
    std::filesystem::create_directories(empty);
    setenv("TESSDATA_PREFIX", empty.c_str(), 1);
    CTesseraDlg dlg;
    Open(dlg);
    const int64_t before = g_ocrRecognised.load();
    Choose(dlg);
    EXPECT_TRUE(ui_test::WaitFor([&] { return !errors.empty(); }, 5000));
    unsetenv("TESSDATA_PREFIX");
    EXPECT_EQ(dlg.jobRunning.load(), 0);
    EXPECT_EQ(g_ocrRecognised.load(), before);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "No Tesseract data for eng in " + empty + ": install the Debian package tesseract-ocr-eng");
    EXPECT_TRUE(CacheFiles().empty());

    // Export... as SRT: refused in the job before anything is read or written.
    setenv("TESSDATA_PREFIX", empty.c_str(), 1);
    const std::string out = dir + "/srt";
    ExportSrt(dlg, out, CExportDlg::EVERY_SPU, false);
    EXPECT_TRUE(ui_test::WaitFor([&] { return errors.size() == 2 && dlg.jobRunning.load() == 0; }, 20000));
    unsetenv("TESSDATA_PREFIX");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "No Tesseract data for eng in " + empty +
                             " (stream 0x20): install the Debian package tesseract-ocr-eng");
    EXPECT_EQ(g_ocrRecognised.load(), before);
    EXPECT_TRUE(FilesIn(out).empty());
    EXPECT_TRUE(CacheFiles().empty());
}

// SRT from Export...: the captions the cache holds are not read again, the
// others are and fill the Text column; the file is byte for byte that of
// tessera-cli export of the same SPUs; a second export into the folder is
// refused in the window's words.
TEST_F(OcrWindowTest, ExportSrtTakesTheCacheAndWritesWhatTheCommandLineWrites)
{
    CTesseraDlg dlg;
    Open(dlg);
    SelectRows(dlg, 0, 1);
    EXPECT_EQ(Recognise(dlg), 2);
    SelectRows(dlg, 0, 3);
    const std::string windowOut = dir + "/window_srt", cliOut = dir + "/cli_srt";
    const int64_t before = g_ocrRecognised.load();
    int told = 0;
    CloseExportedBox(&told);
    ExportSrt(dlg, windowOut, CExportDlg::TABLE_ROWS, false);
    ASSERT_TRUE(ui_test::WaitFor([&] { return told == 1 && dlg.jobRunning.load() == 0; }, 120000));
    EXPECT_EQ(g_ocrRecognised.load() - before, 2) << "SPUs 0 and 1 come from the cache";
    EXPECT_EQ(dlg.StatusLine().toStdString(),
              "Exported: 1 file written to " + windowOut + " (4 captions, 2 from the cache)");
    for (int k = 0; k < SPUS; ++k) EXPECT_EQ(Cell(dlg, k), k <= 3 ? Shown(k) : "") << k;

    const std::string spus = std::to_string(dlg.Spu(0)->number) + "-" + std::to_string(dlg.Spu(3)->number);
    const std::string cmd = std::string(TESSERA_CLI) + " export --format srt --spu " + spus + " --out '" + cliOut + "' '" +
                            set.vobPaths[0] + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const auto written = FilesIn(windowOut);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.begin()->first, "VTS_01_T01.0x20.en.srt");
    EXPECT_TRUE(written == FilesIn(cliOut)) << "the window's SRT and tessera-cli's differ";

    // Again: refused before anything is read, the file as it was.
    ExportSrt(dlg, windowOut, CExportDlg::TABLE_ROWS, false);
    ASSERT_TRUE(ui_test::WaitFor([&] { return dlg.StatusLine().startsWith("Export refused"); }))
        << dlg.StatusLine().toStdString();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("exist already"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("VTS_01_T01.0x20.en.srt"), std::string::npos) << errors[0];
    EXPECT_TRUE(FilesIn(windowOut) == written);
}

// Abort! during a text export stops the recognisers: no file is written,
// and what was read is kept in the cache and the Text column.
TEST_F(OcrWindowTest, AbortStopsATextExportWithoutAFile)
{
    CTesseraDlg dlg;
    Open(dlg);
    const std::string out = dir + "/stopped";
    const int64_t before = g_ocrRecognised.load();
    ExportSrt(dlg, out, CExportDlg::EVERY_SPU, false);
    ASSERT_TRUE(ui_test::WaitFor([&] { return g_ocrRecognised.load() > before || dlg.jobRunning.load() == 0; }, 60000));
    auto* abort = qobject_cast<QPushButton*>(dlg.scanDlg->Control(1001));
    ASSERT_NE(abort, nullptr);
    ASSERT_TRUE(dlg.jobRunning.load() != 0) << "the job ended before Abort! could be clicked";
    EXPECT_TRUE(abort->isEnabled());
    QTest::mouseClick(abort, Qt::LeftButton);
    // The status line comes once the job has ended.
    ASSERT_TRUE(ui_test::WaitFor(
        [&] { return dlg.jobRunning.load() == 0 && dlg.StatusLine().startsWith("Export stopped: "); }, 60000))
        << dlg.StatusLine().toStdString();
    EXPECT_EQ(dlg.StatusLine().toStdString().rfind("Export stopped: 0 files written to " + out, 0), 0u)
        << dlg.StatusLine().toStdString();
    EXPECT_TRUE(FilesIn(out).empty());
    const int64_t read = g_ocrRecognised.load() - before;
    EXPECT_LT(read, SPUS);
    int shown = 0;
    for (int k = 0; k < SPUS; ++k)
        if (!Cell(dlg, k).empty()) {
            EXPECT_EQ(Cell(dlg, k), Shown(k)) << k;
            ++shown;
        }
    EXPECT_EQ(shown, read) << "each caption read is in the Text column";
    COcrTextCache cache;
    if (shown > 0) {
        ASSERT_TRUE(cache.Load(dlg.ocrCacheFile));
    }
    EXPECT_EQ(cache.Size(), static_cast<size_t>(shown));
    EXPECT_TRUE(errors.empty()) << errors.front();
}
