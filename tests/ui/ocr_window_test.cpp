// "Recognise text..." in the window, on captions drawn from known text and
// authored by spumux and dvdauthor: the job fills the caption table's Text
// column, keeps the texts per set in the cache, and a second run, a moved
// caption or a reopened set takes them from there. Abort! keeps what was
// read; a damaged cache file is ignored.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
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
}
