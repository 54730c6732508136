/*
 * Checks the main dialog CTesseraDlg, and through it the scan and About dialogs, by building real
 * widgets and reading back their kind, text, geometry, state and reactions to input. The wanted
 * values stand in tables here in dialog units; Expected turns them into pixels, while IsKind and
 * TextOf read the live widget. Each test builds its dialog after the fixture has pointed APPDATA
 * at a folder of the test's own, so settings pass only through the ini file there, which Store
 * writes and ReadText reads. A modal box holds up the call that opens it, so its answer is armed
 * with AnswerNextModal beforehand.
 */
#include "ui/captiontable.h"
#include "ui/tesseradlg.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTest>
#include <QTextEdit>

#include "fixtures/test_util.h"
#include "spu/subpic.h"
#include "ui/aboutdlg.h"
#include "ui/scandlg.h"
#include "ui/templates.h"
#include "ui_test_util.h"

namespace {

// Reads in binary so that line ends reach the comparisons unchanged. A file that cannot be opened
// gives an empty string, which then fails the caller's searches instead of stopping here.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Dialog units to pixels from the dialog font, worked out here on its own.
QRect Expected(int x, int y, int w, int h)
{
    QFontMetrics m(DialogFont());
    // The 52 letters divided by 26 give twice the average width; adding 1 before halving rounds to
    // the nearest pixel. A total of 300 gives 11, then (11 + 1) / 2 = 6.
    int avg = (m.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
    int height = m.height();
    // Both edges are converted and the size is their difference, so controls that touch in dialog
    // units also touch in pixels. With avg 6, x 261 and w 75, the left edge is 391 and the right
    // 504, so the width is 113, where converting 75 alone would give 112.
    int left = x * avg / 4, top = y * height / 8;
    return QRect(left, top, (x + w) * avg / 4 - left, (y + h) * height / 8 - top);
}

// Selects the check made by IsKind. COMBO also switches the geometry check, because a closed combo
// box is not as tall as its table entry.
enum Kind { CHECK, COMBO, SLIDER, BUTTON, EDIT, READONLY, RICH, RECT };

// One row of the wanted state after construction, before the window is shown or any subpic is
// loaded.
struct ExpectedControl {
    int id;
    Kind kind;
    // Compared with what TextOf returns: the current entry for a combo box, and an empty string
    // for sliders and colour fields, which have no text.
    const char* text;
    // Dialog units relative to the window, to be converted with Expected.
    int x, y, w, h;
    bool hidden;   // after initialisation
    bool enabled;  // after initialisation
    const char* toolTip;
};

// The main window's controls as it must show them after its initialisation.
const ExpectedControl CONTROLS[] = {
    {1009, CHECK, "Show Video Frame", 261, 179, 75, 10, false, true, ""},
    {1010, COMBO, "All Streams", 198, 226, 48, 141, false, true, "Filter subpics based on stream ID"},
    {1011, SLIDER, "", 8, 172, 214, 20, true, true, "Picks a subpic in the current selection"},
    {1012, BUTTON, "<", 223, 179, 13, 9, true, true, "Go to previous subpic"},
    {1013, BUTTON, ">", 239, 179, 13, 9, true, true, "Go to next subpic"},
    {1015, SLIDER, "", 192, 326, 115, 12, false, true, "Moves the subpic currently displayed up and down"},
    {1017, EDIT, "0", 312, 327, 23, 12, false, true, "Enter amount to move the subpic here."},
    {1016, SLIDER, "", 192, 348, 115, 12, false, false, "Contrast of the pattern and emphasis pixels, 0 (clear) to 15 (opaque)"},
    {1018, READONLY, "", 314, 349, 23, 12, false, true, ""},
    {1019, RICH, "", 14, 227, 160, 142, false, true, ""},
    {1020, BUTTON, "Revert to saved", 13, 389, 56, 9, false, false, "Reloads this subpic from disk"},
    {1014, COMBO, "All VCID", 198, 243, 48, 141, false, true, "Filter subpics based on V/CID"},
    {1021, READONLY, "", 193, 288, 53, 12, false, true, ""},
    {1024, BUTTON, ">", 262, 245, 13, 9, false, true, "Go to next V/CID"},
    {1025, BUTTON, "<", 247, 245, 13, 9, false, true, "Go to previous V/CID"},
    {1026, BUTTON, ">", 262, 227, 13, 9, false, true, "Go to next subpic stream"},
    {1027, BUTTON, "<", 247, 227, 13, 9, false, true, "Go to previous subpic stream"},
    {1028, BUTTON, "Apply to all selected", 193, 377, 69, 9, false, false,
     "Apply these modifications to all selected subpics"},
    {1029, BUTTON, "Revert all selected", 193, 388, 69, 9, false, false, "Reloads all selected subpics from disk"},
    {1033, RECT, "", 292, 221, 20, 20, true, true, "Shows color used for 'b' (background) pixels"},
    {1034, RECT, "", 315, 221, 20, 20, true, true, "Shows color used for 'p'pixels"},
    {1035, RECT, "", 315, 244, 20, 20, true, true, "Shows color used for 'e2' (emphasis 2) pixels"},
    {1036, RECT, "", 292, 244, 20, 20, true, true, "Shows color used for 'e1' (emphasis 1) pixels"},
    {1037, CHECK, "Ignore CLUT", 292, 278, 57, 10, false, true, "Don't use the PGC Color LookUp Table (CLUT)."},
    {1030, BUTTON, "Save All Changes", 268, 377, 69, 20, false, false, "Saves all the changes back to file."},
    {1038, BUTTON, "", 85, 389, 6, 8, true, true, ""},
};

QString TextOf(QWidget* w)
{
    // QAbstractButton covers both the check boxes and the push buttons. Widgets that match none of
    // these casts give an empty string, as their rows in the table expect.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* t = qobject_cast<QTextEdit*>(w)) return t->toPlainText();
    return {};
}

// Goes beyond the class where two kinds share one: EDIT and READONLY are both QLineEdit and differ
// in being writable with a frame or read-only without one.
bool IsKind(QWidget* w, Kind kind)
{
    switch (kind) {
    case CHECK: return qobject_cast<QCheckBox*>(w);
    case COMBO: return qobject_cast<QComboBox*>(w) && static_cast<QComboBox*>(w)->isEditable();
    case SLIDER: return qobject_cast<QSlider*>(w) && static_cast<QSlider*>(w)->orientation() == Qt::Horizontal;
    case BUTTON: return qobject_cast<QPushButton*>(w);
    case EDIT:
        return qobject_cast<QLineEdit*>(w) && !static_cast<QLineEdit*>(w)->isReadOnly() &&
               static_cast<QLineEdit*>(w)->hasFrame();
    case READONLY:  // a line of text on the dialog, without a border
        return qobject_cast<QLineEdit*>(w) && static_cast<QLineEdit*>(w)->isReadOnly() &&
               !static_cast<QLineEdit*>(w)->hasFrame();
    case RICH: return qobject_cast<QTextEdit*>(w) && static_cast<QTextEdit*>(w)->isReadOnly();
    // Many widgets derive from QFrame, so the class alone proves little. The palette colour counts
    // only with autoFillBackground, since a plain child widget does not paint its background
    // otherwise.
    case RECT: return qobject_cast<QFrame*>(w) && w->autoFillBackground() && w->palette().window().color() == Qt::black;
    }
    return false;
}

// Every test gets its own settings folder; the ini file is ui_test.ini there.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder carries the running test's name, so settings written by one test cannot turn
        // up in another.
        dir = test_util::ScratchDir(std::string("ui_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Has to be set before a test constructs its dialog, which reads the stored settings from
        // this place. SetUp runs ahead of the test body, which ensures that order.
        setenv("APPDATA", dir.c_str(), 1);
        iniPath = dir + "/ui_test.ini";
    }
    void TearDown() override { unsetenv("APPDATA"); }
    // Replaces the whole file, so a later call leaves nothing of an earlier one. The temporary
    // stream is closed at the end of the statement, so the text is on disk before the next dialog
    // starts.
    void Store(const std::string& lines) { std::ofstream(iniPath) << "[ui_test]\n" << lines; }

    std::string dir, iniPath;
};

}  // namespace

TEST_F(MainWindowTest, EveryControlOfTheTemplateByIdWithKindTextGeometryStateAndTooltip)
{
    CTesseraDlg dlg;
    EXPECT_EQ(dlg.size(), Expected(0, 0, MAIN_WIDTH_DLU, MAIN_HEIGHT_DLU).size());
    for (const ExpectedControl& c : CONTROLS) {
        SCOPED_TRACE(c.id);
        QWidget* w = dlg.Control(c.id);
        // Ends the test on a missing control, because the checks that follow dereference the
        // pointer.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget(), &dlg);
        EXPECT_TRUE(IsKind(w, c.kind));
        EXPECT_EQ(TextOf(w), QString::fromUtf8(c.text));
        QRect want = Expected(c.x, c.y, c.w, c.h);
        if (c.kind == COMBO) {
            // The template's height is the open list's; closed it stays within
            // the 13 units that separate the two combo boxes.
            EXPECT_EQ(w->x(), want.x());
            EXPECT_EQ(w->y(), want.y());
            EXPECT_EQ(w->width(), want.width());
            EXPECT_LE(w->height(), Expected(0, 0, 0, 13).height());
            // The lower bound keeps a closed combo box at least one line of text tall.
            EXPECT_GE(w->height(), QFontMetrics(DialogFont()).height());
        } else {
            EXPECT_EQ(w->geometry(), want);
        }
        // Asks isHidden rather than isVisible: the dialog is not shown in this test, so isVisible
        // would be false for every child, while isHidden tells which ones were hidden on purpose.
        EXPECT_EQ(w->isHidden(), c.hidden);
        EXPECT_EQ(w->isEnabled(), c.enabled);
        EXPECT_EQ(w->toolTip(), QString::fromUtf8(c.toolTip));
    }
    EXPECT_TRUE(static_cast<QPushButton*>(dlg.Control(1038))->isDefault());
    EXPECT_EQ(dlg.Control(1011)->property("tickPosition"), QVariant::fromValue(QSlider::TicksAbove));
    EXPECT_EQ(static_cast<QSlider*>(dlg.Control(1015))->tickPosition(), QSlider::NoTicks);
}

TEST_F(MainWindowTest, ControlsWithoutIdShowTheirTextAtTheirPlaceWithNoTooltip)
{
    CTesseraDlg dlg;
    struct Static {
        const char* text;
        int x, y, w, h;
        bool group;
    } statics[] = {
        {"Current subpic info: ", 7, 214, 173, 189, true},
        {"Edit current subpic", 187, 312, 152, 91, true},
        {"Subpic selection", 188, 214, 95, 89, true},
        {"down --------- move subpic ----------- up", 191, 336, 114, 8, false},
        {"clear ------ transparency ------ opaque", 195, 359, 114, 8, false},
        {"b         p", 301, 210, 29, 8, false},
        {"e1       e2", 298, 268, 32, 8, false},
    };
    QFontMetrics metrics(DialogFont());
    for (const Static& s : statics) {
        SCOPED_TRACE(s.text);
        QWidget* found = nullptr;
        // These widgets are found by their exact text, including the trailing blank in "Current
        // subpic info: ".
        for (QWidget* w : dlg.findChildren<QWidget*>()) {
            if (auto* g = qobject_cast<QGroupBox*>(w); g && g->title() == s.text) found = w;
            if (auto* l = qobject_cast<QLabel*>(w); l && l->text() == s.text) found = w;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->geometry(), Expected(s.x, s.y, s.w, s.h));
        EXPECT_TRUE(found->toolTip().isEmpty());
        EXPECT_FALSE(found->isHidden());
        if (!s.group) {
            EXPECT_LE(metrics.horizontalAdvance(s.text), found->width()) << "the label is cut";
        }
    }
    // The black frame around the swatches.
    int frames = 0;
    // QLabel and other classes derive from QFrame too, so shape and geometry pick out the one
    // meant. It spans 289 to 338 by 219 to 268 units, around colour fields that span 292 to 335 by
    // 221 to 264.
    for (QFrame* f : dlg.findChildren<QFrame*>())
        if (f->frameShape() == QFrame::Box && f->geometry() == Expected(289, 219, 49, 48)) ++frames;
    EXPECT_EQ(frames, 1);
}

TEST_F(MainWindowTest, GroupFramesRunThroughTheirTitlesAboveTheControlsTheyHold)
{
    CTesseraDlg dlg;
    const QImage shot = dlg.grab().toImage();
    // The pixel next to the window's corner serves as the reference colour for the scan below, so
    // nothing may be drawn there.
    const QColor background = shot.pixelColor(1, 1);
    const int lineHeight = QFontMetrics(DialogFont()).height();
    int groups = 0;
    for (QGroupBox* g : dlg.findChildren<QGroupBox*>()) {
        SCOPED_TRACE(g->title().toStdString());
        ++groups;
        // The frame's top line, right of the title, is the first row below
        // the group's top edge that is not the window's background.
        const int x = g->x() + g->width() - 4;
        // Stays -1 if the column holds only background, which the assertion after the scan reports
        // as a missing line.
        int frameY = -1;
        for (int y = g->y(); y < g->y() + g->height() && frameY < 0; ++y)
            if (shot.pixelColor(x, y) != background) frameY = y;
        ASSERT_GE(frameY, 0) << "no frame line";
        // Half a line of text plus one pixel of rounding: with a line height of 13 the frame may
        // start at most 7 pixels below the group's top edge.
        EXPECT_LE(frameY, g->y() + lineHeight / 2 + 1) << "the line should pass through the title";
        int held = 0;
        for (QWidget* w : dlg.findChildren<QWidget*>()) {
            // The held controls are siblings of the group box, not its children, so membership is
            // decided by geometry: visible direct children of the window that lie wholly inside
            // the group.
            if (w == g || w->parentWidget() != &dlg || w->isHidden() || !g->geometry().contains(w->geometry()))
                continue;
            ++held;
            EXPECT_GT(w->y(), frameY) << w->metaObject()->className() << " at " << w->y() << " crosses the frame";
        }
        // Without this, a group in which nothing was found would pass, since the loop above would
        // have compared nothing.
        EXPECT_GT(held, 0);
    }
    EXPECT_EQ(groups, 3);
}

// Frames and labels overlap the controls of the templates; the mouse must
// reach the control under every point of it all the same.
TEST_F(MainWindowTest, EveryPointOfAControlReachesAControl)
{
    CTesseraDlg dlg;
    dlg.show();
    CScanDlg& scan = *dlg.scanDlg;
    scan.show();
    struct Dialog {
        QWidget* window;
        const ControlTemplate* controls;
        int count;
    } dialogs[] = {{&dlg, MAIN_TEMPLATE, MAIN_TEMPLATE_COUNT}, {&scan, SCAN_TEMPLATE, SCAN_TEMPLATE_COUNT}};
    for (const Dialog& d : dialogs) {
        // The direct children that carry an id.
        auto controlAt = [&](QPoint p) -> QWidget* {
            // childAt gives the deepest widget, such as the line edit inside a combo box, so the
            // loop below climbs to the direct child of the window, which is the one that carries
            // the id. It skips hidden children and those transparent to the mouse.
            QWidget* w = d.window->childAt(p);
            while (w && w->parentWidget() != d.window) w = w->parentWidget();
            return w && w->property("controlId").isValid() ? w : nullptr;
        };
        for (int i = 0; i < d.count; ++i) {
            const ControlTemplate& c = d.controls[i];
            QWidget* w = nullptr;
            for (QWidget* child : d.window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (child->property("controlId").toInt() == c.id) w = child;
            // Entries with ID_STATIC are the ones allowed to lie under or over others, and a
            // hidden control cannot be hit, so neither is probed.
            if (c.id == ID_STATIC || !w || w->isHidden()) continue;
            SCOPED_TRACE(c.id);
            int missed = 0;
            const QRect r = w->geometry();
            // Probes every second pixel in both directions and counts the misses, so a covered
            // control gives one failure with a number instead of one per point. Any child with an
            // id counts as a hit, not just this control.
            for (int y = r.top(); y <= r.bottom(); y += 2)
                for (int x = r.left(); x <= r.right(); x += 2)
                    if (!controlAt(QPoint(x, y))) ++missed;
            EXPECT_EQ(missed, 0) << "points of the control that reach no control";
        }
    }
}

TEST_F(MainWindowTest, EveryTextFitsItsControl)
{
    CTesseraDlg dlg;
    QFontMetrics metrics(DialogFont());
    for (QAbstractButton* b : dlg.findChildren<QAbstractButton*>()) {
        // The caption table lays out its own controls.
        if (dlg.captionTable->isAncestorOf(b)) continue;
        SCOPED_TRACE(b->text().toStdString());
        int needed = metrics.horizontalAdvance(b->text());
        // A check box needs room for its indicator and the gap as well as the text, which its size
        // hint includes. Push buttons are held to the bare text plus 4 pixels, as their hint would
        // add the style's own margins.
        if (qobject_cast<QCheckBox*>(b)) {
            EXPECT_LE(b->sizeHint().width(), b->width());
            EXPECT_LE(b->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, b), b->height());
            EXPECT_LE(metrics.height(), b->height());
        } else {
            EXPECT_LE(needed + 4, b->width());
            EXPECT_LE(metrics.height(), b->height());
        }
    }
    for (int id : {1010, 1014}) {
        auto* combo = static_cast<QComboBox*>(dlg.Control(id));
        // Measured against the inner line edit, because the arrow takes part of the combo box's
        // width.
        EXPECT_LE(metrics.horizontalAdvance(combo->currentText()), combo->lineEdit()->width()) << id;
    }
}

TEST_F(MainWindowTest, InitialisationResetsTheCatalogSideOfTheWindow)
{
    CTesseraDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(dlg.titleText));
    EXPECT_FALSE(dlg.windowTitle().isEmpty());
    EXPECT_TRUE(dlg.windowIcon().availableSizes().contains(QSize(128, 128))) << "the built-in icon";
    EXPECT_EQ(dlg.streamCombo->count(), 1);
    EXPECT_EQ(dlg.vcidCombo->count(), 1);
    EXPECT_EQ(dlg.moveSlider->minimum(), 0);
    EXPECT_EQ(dlg.moveSlider->maximum(), 1200);
    // The middle of 0 to 1200 stands for no movement; the amount field shows the slider's value
    // minus 600.
    EXPECT_EQ(dlg.moveSlider->value(), 600);
    EXPECT_EQ(dlg.positionSlider->maximum(), 0);
    EXPECT_EQ(dlg.scaleX, 0.0f);
    EXPECT_EQ(dlg.scaleY, 0.0f);
    EXPECT_TRUE(dlg.acceptDrops());
    EXPECT_TRUE(dlg.scanDlg->isHidden());
    EXPECT_EQ(dlg.scanDlg->catalog, &dlg);
    EXPECT_EQ(dlg.videoAreaHeight, dlg.positionSlider->y() - 20);

    // The video area: 720 samples at videoAreaHeight / 480, centred, 10 below the top.
    float scale = static_cast<float>(dlg.videoAreaHeight) / 480.0f;
    // An area height of 240 gives a scale of 0.5 and a width of 360. In a window 601 wide the
    // margin is (601 - 360) / 2 = 120, and the rectangle becomes 601 - 240 = 361 wide: the odd
    // pixel goes to the area, so both margins stay equal.
    int w = static_cast<int>(static_cast<double>(scale) * 720);
    int margin = (dlg.width() - w) / 2;
    EXPECT_EQ(dlg.videoRect, QRect(margin, 10, dlg.width() - 2 * margin, dlg.videoAreaHeight));

    QImage shot = dlg.grab().toImage();
    EXPECT_EQ(shot.pixelColor(dlg.videoRect.topLeft() + QPoint(2, 2)), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(dlg.videoRect.topLeft()), QColor(Qt::black));
    // The empty window's hint, light on black, in the middle of the area.
    int light = 0;
    // Counts light pixels along one row just below the centre, where the line of text must cross.
    // Only the presence of text is checked, not its wording.
    for (int x = dlg.videoRect.left(); x <= dlg.videoRect.right(); ++x)
        light += qGray(shot.pixel(x, dlg.videoRect.center().y() + 2)) > 100;
    EXPECT_GT(light, 10) << "Drop the VOB files of a title set here, or press Ctrl+O";
    EXPECT_NE(shot.pixelColor(dlg.videoRect.left() - 2, dlg.videoRect.center().y()), QColor(Qt::black));
}

TEST_F(MainWindowTest, ProgramChangesDoNotRaiseTheUserHandler)
{
    CTesseraDlg dlg;
    ASSERT_EQ(dlg.showVideo, 1);
    // setChecked changes the box without the clicked signal, whereas click() acts like the user's
    // mouse. The member must follow only the second.
    dlg.showVideoCheck->setChecked(false);
    EXPECT_EQ(dlg.showVideo, 1) << "a change made by the program is not the user's";
    // Puts the box back to checked so that it agrees with showVideo again; otherwise the click
    // below would check it instead of clearing it.
    dlg.showVideoCheck->setChecked(true);
    dlg.showVideoCheck->click();
    EXPECT_EQ(dlg.showVideo, 0);
    dlg.showVideoCheck->click();
    EXPECT_EQ(dlg.showVideo, 1);

    // 590 lies 10 below the middle position 600, hence the "-10" expected in the amount field.
    dlg.SetMoveSlider(590);
    EXPECT_EQ(dlg.moveSlider->value(), 590);
    EXPECT_EQ(static_cast<QLineEdit*>(dlg.Control(1017))->text(), "-10");
}

TEST_F(MainWindowTest, AboutBoxFromTheMenuEntryAndFromF1)
{
    CTesseraDlg dlg;
    dlg.show();
    QAction* about = nullptr;
    for (QAction* a : dlg.findChildren<QAction*>())
        if (a->text() == "&About Tessera...") about = a;
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->data().toInt(), 16);

    int seen = 0;
    bool checked = false;
    // Armed before the trigger, because trigger() does not return until the box has been answered.
    ui_test::AnswerNextModal(
        [&](QWidget* box) {
            auto* dialog = qobject_cast<CAboutDlg*>(box);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "About Tessera");
            EXPECT_EQ(dialog->mainWindow, &dlg);
            EXPECT_EQ(dialog->size(), Expected(0, 0, 235, ABOUT_HEIGHT_DLU).size());
            auto* field = qobject_cast<QLineEdit*>(dialog->Control(1021));
            ASSERT_NE(field, nullptr);
            EXPECT_TRUE(field->isReadOnly());
            EXPECT_FALSE(field->hasFrame());
            EXPECT_EQ(field->geometry(), Expected(7, 7, 128, 14));
            auto* ok = qobject_cast<QPushButton*>(dialog->Control(1));
            ASSERT_NE(ok, nullptr);
            EXPECT_EQ(ok->text(), "OK");
            EXPECT_EQ(ok->geometry(), Expected(178, 7, 50, 14));
            // Set only after the assertions above have passed. A failing ASSERT inside the lambda
            // leaves just the lambda, so the outer test needs this flag to know that the handler
            // got this far.
            checked = true;
            ok->click();
        },
        &seen);
    about->trigger();
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(checked);

    // The same counter is passed on, so it reads 2 after the second box.
    ui_test::AnswerNextModal([](QWidget* box) { static_cast<QDialog*>(box)->accept(); }, &seen);
    QTest::keyClick(&dlg, Qt::Key_F1);
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(MainWindowTest, EnterMovesTheFocusToTheWindowAndEscNeverCloses)
{
    CTesseraDlg dlg;
    dlg.show();
    // A widget gets the keyboard focus only in an active window, so the focus checks below depend
    // on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    auto* field = static_cast<QLineEdit*>(dlg.Control(1017));
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    int edited = 0;
    QObject::connect(field, &QLineEdit::editingFinished, [&] { ++edited; });
    QTest::keyClicks(field, "12");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), &dlg);
    // At least once rather than exactly once, since Enter and the loss of focus can each finish
    // the edit.
    EXPECT_GE(edited, 1);

    dlg.streamCombo->setFocus();
    // The keypad's Enter is a key of its own in Qt, so it is tried apart from Return. An editable
    // combo box can take Enter as a request to add its text to the list, which must not happen
    // here.
    QTest::keyClick(dlg.streamCombo, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.streamCombo->count(), 1) << "Enter adds no entry";

    // Cleared first, so that a true value afterwards can only come from the Esc key.
    dlg.abortRequested.store(false);
    dlg.streamCombo->setFocus();
    QTest::keyClick(dlg.streamCombo, Qt::Key_Escape);
    EXPECT_TRUE(dlg.abortRequested.load());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_FALSE(std::filesystem::exists(iniPath)) << "Esc is no close request";
}

TEST_F(MainWindowTest, FirstRunCloseWritesTheThreeSettingsInOrder)
{
    {
        CTesseraDlg dlg;
        EXPECT_TRUE(dlg.showVideoCheck->isChecked());
        dlg.show();
        dlg.showVideoCheck->click();  // the value written is the check box's state at the end
        EXPECT_TRUE(dlg.close());
        EXPECT_FALSE(dlg.isVisible());
    }
    std::string text = ReadText(iniPath);
    // The leading newline ties each key to the start of a line. It also fits the first key,
    // because the section header before it ends with a newline.
    size_t main = text.find("\nMainWindowPos=");
    size_t scan = text.find("\nScanWindowPos=");
    size_t video = text.find("\nShowVideo=0\n");
    // rfind with position 0 tests only the start of the text, so the section header must be the
    // very first thing in the file.
    EXPECT_EQ(text.rfind("[ui_test]\n", 0), 0u) << text;
    // These three must stop the test: a position of npos would be added to the text pointer
    // further down.
    ASSERT_NE(main, std::string::npos) << text;
    ASSERT_NE(scan, std::string::npos) << text;
    ASSERT_NE(video, std::string::npos) << text;
    EXPECT_LT(main, scan);
    EXPECT_LT(scan, video);
    int x, y, w, h;
    ASSERT_EQ(std::sscanf(text.c_str() + main, "\nMainWindowPos=%d %d %d %d", &x, &y, &w, &h), 4);
    // A stored place with a zero width or height is ignored at the next start, so a first run has
    // to write a real size.
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);

    // A second dialog in the same folder reads what the first one wrote, which closes the round
    // trip.
    CTesseraDlg again;
    EXPECT_FALSE(again.showVideoCheck->isChecked()) << "ShowVideo 0 starts unchecked";
    EXPECT_EQ(again.showVideo, 0);
}

TEST_F(MainWindowTest, StoredPlacesMoveTheWindowsButNotTheirSize)
{
    // The first case moves both windows, with the scan window's -4 -4 brought to 0 0. In the
    // second, a width of 0 and a height of 0 each make the whole entry void, although its x and y
    // are usable.
    struct Case {
        const char* mainPos;
        const char* scanPos;
        bool mainMoved;
        QPoint mainAt;
        bool scanMoved;
        QPoint scanAt;
    } cases[] = {
        {"120 80 640 480", "-4 -4 300 120", true, {120, 80}, true, {0, 0}},
        {"120 80 0 480", "30 40 300 0", false, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mainPos);
        Store(std::string("MainWindowPos=") + c.mainPos + "\nScanWindowPos=" + c.scanPos + "\n");
        CTesseraDlg dlg;
        // Taken before show(), to prove later that the stored 640 by 480 has not been applied.
        QSize own = dlg.size();
        dlg.show();
        dlg.scanDlg->show();
        // Qt sets WA_Moved once a window has been given a position explicitly, so it tells a
        // restored place from one chosen by the window system.
        EXPECT_EQ(dlg.testAttribute(Qt::WA_Moved), c.mainMoved);
        EXPECT_EQ(dlg.scanDlg->testAttribute(Qt::WA_Moved), c.scanMoved);
        if (c.mainMoved) {
            // The stored corner is that of the outer frame, title bar included, hence
            // frameGeometry and not geometry.
            EXPECT_EQ(dlg.frameGeometry().topLeft(), c.mainAt);
        }
        if (c.scanMoved) {
            EXPECT_EQ(dlg.scanDlg->frameGeometry().topLeft(), c.scanAt);
        }
        EXPECT_EQ(dlg.size(), own);
        EXPECT_EQ(dlg.scanDlg->size(), Expected(0, 0, 277, 45).size());
        dlg.scanDlg->hide();
    }
}

TEST_F(MainWindowTest, CloseWithAModifiedSpuAsksAndCancelWritesNothing)
{
    CTesseraDlg dlg;
    dlg.show();
    auto* spu = new CSubpic();
    // The flag alone makes the dialog count this subpic as unsaved; no real edit is needed.
    spu->modified = 1;
    dlg.AppendSpu(spu);  // the catalog owns it from here

    int seen = 0;
    ui_test::AnswerNextModal(
        [](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(message->text(), "You have modified 1 SPU and not saved it... Save before quitting?");
            EXPECT_EQ(message->icon(), QMessageBox::NoIcon);
            EXPECT_EQ(message->standardButtons(), QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
            EXPECT_EQ(message->defaultButton(), message->button(QMessageBox::Save));
            message->button(QMessageBox::Cancel)->click();
        },
        &seen);
    // close() returns false when the dialog refuses the close event, as it must after Cancel. The
    // window then stays open and no settings are written.
    EXPECT_FALSE(dlg.close());
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(std::filesystem::exists(iniPath));

    ui_test::AnswerNextModal(
        [](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Discard)->click(); }, &seen);
    // Discard drops only the changes to the subpics: the window closes and the settings file is
    // still written.
    EXPECT_TRUE(dlg.close());
    EXPECT_EQ(seen, 2);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(std::filesystem::exists(iniPath));
}
