// "Fit captions into the picture..." in the window, on a letterboxed film
// authored by ffmpeg, spumux and dvdauthor: the film looked at on the
// worker, the dialog's count line, the two rows marked over the video, the
// job, the revert and the save, which writes what tessera-cli fit writes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/authoring.h"
#include "fixtures/test_util.h"
#include "spu/subpic.h"
#include "ui/errorbox.h"
#include "ui/fitdlg.h"
#include "ui/scandlg.h"
#include "ui/templates.h"
#include "ui/tesseradlg.h"
#include "ui_test_util.h"

namespace {

// Chooses the fit's entry of the window's context menu.
void ChooseFit(CTesseraDlg& dlg)
{
    auto* timer = ui_test::NewAnswerTimer();
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        ui_test::Answered(timer);
        for (QAction* a : menu->actions()) {
            if (a->text() != QString::fromUtf8(FIT_MENU_TEXT)) continue;
            EXPECT_TRUE(a->isEnabled());
            menu->setActiveAction(a);
            QTest::keyClick(menu, Qt::Key_Return);
            return;
        }
        ADD_FAILURE() << "no fit entry in the menu";
        menu->hide();
    });
    timer->start();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), dlg.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&dlg, &event);
}

// Runs `inside` with the fit dialog once it is up, modal.
void WithFitDialog(const std::function<void(CFitDlg&)>& inside)
{
    ui_test::AnswerNextModal([inside](QWidget* w) {
        auto* fit = qobject_cast<CFitDlg*>(w);
        ASSERT_NE(fit, nullptr);
        inside(*fit);
    });
}

void Answer(QMessageBox::StandardButton button)
{
    ui_test::AnswerNextModal([button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        box->button(button)->click();
    });
}

QString CountLine(CFitDlg& fit) { return static_cast<QLabel*>(fit.Control(IDC_FIT_COUNT))->text(); }

void Click(CFitDlg& fit, int id) { QTest::mouseClick(fit.Control(id), Qt::LeftButton, {}, QPoint(4, 4)); }

void Type(CFitDlg& fit, int id, const char* text)
{
    auto* field = static_cast<QLineEdit*>(fit.Control(id));
    field->selectAll();
    QTest::keyClicks(field, QString::fromUtf8(text));
}

// Whether row `row` of the picture is marked: a line of the mark's colour
// across the video area at the top (or, for the last row, the bottom) of it.
bool Marked(const CTesseraDlg& dlg, int row, bool last)
{
    const QRect v = dlg.videoRect;
    const int y = v.top() + static_cast<int>((row + (last ? 1 : 0)) * static_cast<double>(dlg.scaleY)) - (last ? 1 : 0);
    const QImage& buffer = dlg.BackBuffer();
    for (int x : {v.left() + 1, v.center().x(), v.right() - 1})
        if (buffer.pixel(x, y) != qRgb(0, 255, 255)) return false;
    return true;
}

// Whether row `row` carries the title-safe limit's dashes (their first dash
// starts at the video area's left edge).
bool SafeMarked(const CTesseraDlg& dlg, int row, bool last)
{
    const QRect v = dlg.videoRect;
    const int y = v.top() + static_cast<int>((row + (last ? 1 : 0)) * static_cast<double>(dlg.scaleY)) - (last ? 1 : 0);
    return dlg.BackBuffer().pixel(v.left() + 1, y) == qRgb(255, 200, 0);
}

// Whether the row holds some of the dashed outline of the caption's old place.
bool Outlined(const CTesseraDlg& dlg, int row)
{
    const QRect v = dlg.videoRect;
    const int y = v.top() + static_cast<int>(row * static_cast<double>(dlg.scaleY));
    for (int x = v.left(); x <= v.right(); ++x)
        if (dlg.BackBuffer().pixel(x, y) == qRgb(255, 64, 255)) return true;
    return false;
}

int RowTop(const CTesseraDlg& dlg, int row)
{
    return dlg.videoRect.top() + static_cast<int>(static_cast<double>(row) * static_cast<double>(dlg.scaleY));
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Cli(const std::string& args, const std::string& vob)
{
    const std::string cmd = std::string(TESSERA_CLI) + " " + args + " '" + vob + "' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(FitWindow, FindsThePictureCountsMarksFitsRevertsAndSaves)
{
    fixtures::AuthoredSet cached;
    std::string why;
    const auto made = fixtures::AuthorTitleSet(fixtures::LetterboxedCaptions(), cached, why);
    if (made == fixtures::AuthoringResult::ToolsMissing) GTEST_SKIP() << why;
    ASSERT_EQ(made, fixtures::AuthoringResult::Ok) << why;
    const std::string dir = test_util::ScratchDir("ui_window_fit");
    setenv("APPDATA", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    std::vector<QString> errors;
    CErrorBox::SetPresenter([&errors](const QString& text) { errors.push_back(text); });
    const fixtures::AuthoredSet set = fixtures::CopyAuthoredSet(cached, dir + "/window");
    const fixtures::AuthoredSet cli = fixtures::CopyAuthoredSet(cached, dir + "/cli");
    ASSERT_EQ(set.vobPaths.size(), 1u);
    const std::string original = ReadAll(set.vobPaths[0]);

    {
        CTesseraDlg dlg;
        dlg.show();
        dlg.OnDropFiles(set.vobPaths);
        ASSERT_TRUE(ui_test::WaitFor([&] { return dlg.jobRunning.load() == 0 && dlg.windowTitle().contains(" found"); }));
        ASSERT_EQ(dlg.selectionCount.load(), 6);
        ASSERT_EQ(dlg.currentSpu, dlg.Spu(0));

        // First the film is looked at, with the progress dialog; then the dialog.
        bool inside = false;
        WithFitDialog([&](CFitDlg& fit) {
            inside = true;
            EXPECT_TRUE(static_cast<QRadioButton*>(fit.Control(IDC_FIT_DETECT))->isChecked());
            EXPECT_EQ(static_cast<QLineEdit*>(fit.Control(IDC_FIT_FOUND))->text().left(15), "rows 70-505, 19");
            EXPECT_EQ(CountLine(fit), "4 of the 6 selected SPUs move; 1 stays; 1 is across the middle");
            EXPECT_TRUE(Marked(dlg, 70, false));
            EXPECT_TRUE(Marked(dlg, 505, true));
            // Beside the picture, not over it.
            const QRect video(dlg.mapToGlobal(dlg.videoRect.topLeft()), dlg.videoRect.size());
            EXPECT_FALSE(fit.frameGeometry().intersects(video)) << "the dialog covers the picture";
            // The current caption is shown where it would go, its place now
            // outlined.
            FitRules rules;
            QString reason;
            ASSERT_TRUE(fit.CurrentRules(rules, reason));
            const FitPlan plan = CCaptionFit(rules).Plan(*dlg.currentSpu, false);
            ASSERT_EQ(plan.result, FitResult::Moved);
            EXPECT_EQ(dlg.OverlayRect().top(), RowTop(dlg, dlg.currentSpu->sy - plan.lines));
            EXPECT_TRUE(Outlined(dlg, plan.before[0]));
            EXPECT_FALSE(Outlined(dlg, plan.before[0] - 6));
            EXPECT_FALSE(SafeMarked(dlg, 29, false)) << "into the picture there is no title-safe limit";
            // The count of a large selection fits its two lines.
            auto* count = static_cast<QLabel*>(fit.Control(IDC_FIT_COUNT));
            count->setText(CFitDlg::CountText({14980, 12000, 2400, 536, 44}));
            EXPECT_LE(count->heightForWidth(count->width()), count->height()) << count->text().toStdString();
            fit.Refresh();

            // The rows given: the count and the marks follow.
            Click(fit, IDC_FIT_ROWS);
            Type(fit, IDC_FIT_FIRST, "250");
            Type(fit, IDC_FIT_LAST, "330");
            EXPECT_EQ(CountLine(fit), "5 of the 6 selected SPUs move; 0 stay; 1 is across the middle");
            EXPECT_TRUE(Marked(dlg, 250, false));
            EXPECT_TRUE(Marked(dlg, 330, true));
            EXPECT_FALSE(Marked(dlg, 70, false));
            // Into the bars of the film's own picture: the ones inside move.
            Click(fit, IDC_FIT_DETECT);
            // Into the bars, within the title-safe margin: those in the bars
            // on the frame's outer rows move in too, until a margin is typed.
            Click(fit, IDC_FIT_OUTSIDE);
            EXPECT_EQ(static_cast<QLineEdit*>(fit.Control(IDC_FIT_MARGIN))->text(), "29");
            EXPECT_EQ(CountLine(fit), "5 of the 6 selected SPUs move; 0 stay; 1 is across the middle");
            EXPECT_TRUE(SafeMarked(dlg, 29, false));
            EXPECT_TRUE(SafeMarked(dlg, 546, true));
            Type(fit, IDC_FIT_MARGIN, "0");
            EXPECT_EQ(CountLine(fit), "3 of the 6 selected SPUs move; 2 stay; 1 is across the middle");
            Click(fit, IDC_FIT_ALIGN);
            EXPECT_EQ(CountLine(fit), "5 of the 6 selected SPUs move; 0 stay; 1 is across the middle");
            // A ratio the frame already has: said, nothing marked, no OK.
            Click(fit, IDC_FIT_RATIO);
            auto* ratio = static_cast<QComboBox*>(fit.Control(IDC_FIT_RATIO_COMBO));
            ratio->lineEdit()->selectAll();
            QTest::keyClicks(ratio->lineEdit(), "16:9");
            EXPECT_EQ(CountLine(fit), "A ratio of 16:9 is not wider than the frame's own (1.78)");
            EXPECT_FALSE(fit.Control(ID_OK)->isEnabled());
            EXPECT_FALSE(Marked(dlg, 70, false));
            // So wide that no row is left: said so.
            ratio->lineEdit()->selectAll();
            QTest::keyClicks(ratio->lineEdit(), "1e308");
            EXPECT_EQ(CountLine(fit), "A ratio of 1e308 is so wide that it leaves no picture rows");
            ratio->setCurrentIndex(3);  // 2.35
            EXPECT_TRUE(Marked(dlg, 70, false));
            // Each source shows its rows: a 1.85 film in a 16:9 frame has
            // bars of 11 rows, beside the ratio and in the row fields, while
            // the finder's stay beside it.
            ratio->setCurrentIndex(0);
            EXPECT_EQ(static_cast<QLabel*>(fit.Control(IDC_FIT_RATIO_ROWS))->text(), "rows 11-564");
            EXPECT_EQ(static_cast<QLineEdit*>(fit.Control(IDC_FIT_FIRST))->text(), "11");
            EXPECT_EQ(static_cast<QLineEdit*>(fit.Control(IDC_FIT_LAST))->text(), "564");
            EXPECT_EQ(static_cast<QLineEdit*>(fit.Control(IDC_FIT_FOUND))->text().left(12), "rows 70-505,");
            EXPECT_TRUE(Marked(dlg, 11, false));
            Click(fit, IDC_FIT_DETECT);
            EXPECT_EQ(static_cast<QLineEdit*>(fit.Control(IDC_FIT_FIRST))->text(), "70");
            // Typing a ratio chooses it.
            ratio->lineEdit()->selectAll();
            QTest::keyClicks(ratio->lineEdit(), "2.35");
            EXPECT_TRUE(static_cast<QRadioButton*>(fit.Control(IDC_FIT_RATIO))->isChecked());
            // Back to the film, into the picture, and OK.
            Click(fit, IDC_FIT_DETECT);
            Click(fit, IDC_FIT_INSIDE);
            Click(fit, IDC_FIT_ALIGN);
            EXPECT_EQ(CountLine(fit), "4 of the 6 selected SPUs move; 1 stays; 1 is across the middle");
            Click(fit, ID_OK);
        });
        ChooseFit(dlg);
        EXPECT_FALSE(inside) << "the film is looked at first";
        EXPECT_EQ(dlg.jobRunning.load(), 1);
        ASSERT_TRUE(ui_test::WaitFor([&] { return inside && dlg.jobRunning.load() == 0 && dlg.scanDlg->isHidden(); }));
        EXPECT_FALSE(Marked(dlg, 70, false)) << "the marks go with the dialog";
        // The job's result reaches the status line through the window's queue.
        const QString said = "Fit 6 SPUs: 4 moved, 1 kept, 1 across the middle, 0 refused";
        EXPECT_TRUE(ui_test::WaitFor([&] { return dlg.StatusLine() == said; })) << dlg.StatusLine().toStdString();
        EXPECT_EQ(dlg.OverlayRect().top(), RowTop(dlg, dlg.currentSpu->sy)) << "shown where it is now";

        // Moved as tessera-cli fit moves them: the same bytes once saved.
        ASSERT_EQ(Cli("fit --write", cli.vobPaths[0]), 0);
        int modified = 0;
        for (int k = 0; k < 6; ++k) modified += dlg.Spu(k)->modified ? 1 : 0;
        EXPECT_EQ(modified, 4);
        EXPECT_TRUE(dlg.Spu(0)->modified);
        EXPECT_TRUE(dlg.infoPanel->toPlainText().contains("Modified"));

        // Revert all selected takes them back.
        Answer(QMessageBox::Ok);
        static_cast<QPushButton*>(dlg.Control(IDC_REVERT_ALL))->click();
        ASSERT_TRUE(ui_test::WaitFor([&] { return dlg.jobRunning.load() == 0 && dlg.scanDlg->isHidden(); }));
        for (int k = 0; k < 6; ++k) EXPECT_FALSE(dlg.Spu(k)->modified) << k;

        // Again (the film is not looked at twice), then Save All Changes.
        inside = false;
        WithFitDialog([&](CFitDlg& fit) {
            inside = true;
            Click(fit, ID_OK);
        });
        ChooseFit(dlg);
        EXPECT_TRUE(inside) << "opened at once: the film is not looked at twice";
        ASSERT_TRUE(ui_test::WaitFor([&] { return inside && dlg.jobRunning.load() == 0 && dlg.scanDlg->isHidden(); }));
        Answer(QMessageBox::Ok);
        static_cast<QPushButton*>(dlg.Control(IDC_SAVE))->click();
        ASSERT_TRUE(ui_test::WaitFor([&] { return dlg.jobRunning.load() == 0 && dlg.scanDlg->isHidden(); }));
        for (int k = 0; k < 6; ++k) EXPECT_FALSE(dlg.Spu(k)->modified) << k;
    }
    const std::string saved = ReadAll(set.vobPaths[0]);
    EXPECT_NE(saved, original);
    EXPECT_TRUE(saved == ReadAll(cli.vobPaths[0])) << "the window's fit and tessera-cli fit --write differ";
    EXPECT_TRUE(errors.empty());
    CErrorBox::SetPresenter({});
    unsetenv("APPDATA");
    unsetenv("XDG_DATA_HOME");
}
