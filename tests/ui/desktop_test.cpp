// The window as a desktop program: the Open dialog and the folders, the keys
// and the menu that shows them, the larger picture. Real key and mouse
// events on a shown window; the sets come from the fixture generator.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/plural.h"
#include "fixtures/authoring.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/test_util.h"
#include "fixtures/title_set.h"
#include "spu/subpic.h"
#include "ui/aboutdlg.h"
#include "ui/errorbox.h"
#include "ui/opendialog.h"
#include "ui/scandlg.h"
#include "ui/templates.h"
#include "ui/tesseradlg.h"
#include "ui/titlesetchooser.h"
#include "ui_test_util.h"
#include "video/videolayout.h"

namespace fs = std::filesystem;
using ui_test::WaitFor;

namespace {

// SPU k of the set: 64 x 20 pixels at (100 + 8k, 400), pattern framed by
// emphasis 1, in VOBU k; two VOB files.
fixtures::TitleSetRecord WriteSet(const std::string& dir, int spus = 12)
{
    // The defaults are what the tests below count on: twelve SPUs, each in a VOBU of its own,
    // hence the third number of the cell growing with them. The limit of 150 packs is low enough
    // that this small set spills into a second VOB file.
    fixtures::TitleSetDesc d;
    d.cells = {{1, 1, spus}};
    d.maxPacksPerFile = 150;
    for (int k = 0; k < spus; ++k) {
        fixtures::SpuDesc sd;
        sd.image.width = 64;
        sd.image.height = 20;
        // Codes go in row by row, 64 × 20 = 1280 of them. Code 2, the frame, takes the first and
        // last row and two columns at either side; code 1 fills the rest.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 64; ++x) sd.image.codes.push_back(y == 0 || y == 19 || x < 2 || x >= 62 ? 2 : 1);
        // A different column for each SPU, 100 for the first and 188 for the twelfth, so that a
        // test can tell a shift relative to each SPU's own place from one fixed column given to
        // all.
        sd.sx = static_cast<uint16_t>(100 + 8 * k);
        sd.sy = 400;
        fixtures::SpuPlacement p;
        p.vobu = k;
        p.bytes = fixtures::EncodeSpu(sd);
        d.spus.push_back(p);
    }
    return fixtures::WriteTitleSet(dir, d);
}

// Gives each test a scratch folder with a freshly written title set, and catches error messages in
// a list instead of showing them. A test makes its own CTesseraDlg, feeds it through Open or a
// dialog, waits with Scanned and drives it with Key. Since a test may close one window and make a
// second, what must outlive a window, such as the ini, lies in the scratch folder.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's own name is part of the folder, so two tests run at the same time by separate
        // processes do not write over each other's set.
        dir = test_util::ScratchDir(std::string("ui_desktop_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Both must be set before a test constructs its window: the ini the window reads and
        // writes is then the one at iniPath. The last argument 1 replaces the value that main()
        // gave XDG_DATA_HOME.
        setenv("APPDATA", dir.c_str(), 1);
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        iniPath = dir + "/ui_window_test.ini";
        setFolder = dir + "/VIDEO_TS";
        fs::create_directories(setFolder);
        set = WriteSet(setFolder);
        // An error box would be modal and stop the test until someone closed it. The lambda holds
        // `this`, which is why TearDown takes the presenter away again before the fixture is
        // destroyed.
        CErrorBox::SetPresenter([this](const QString& text) { errors.push_back(text); });
    }
    void TearDown() override
    {
        CErrorBox::SetPresenter({});
        unsetenv("APPDATA");
        unsetenv("XDG_DATA_HOME");
    }
    bool Scanned(CTesseraDlg& dlg)
    {
        // Two conditions, because jobRunning is also 0 in a new window before its scan has begun;
        // the " found" in the title is written once a scan has a result.
        return WaitFor([&] { return dlg.jobRunning.load() == 0 && dlg.windowTitle().contains(" found"); });
    }
    void Open(CTesseraDlg& dlg)
    {
        // The drop handler is the way in, so no dialog has to be answered. A failed ASSERT in here
        // leaves Open alone; the calling test carries on after it.
        dlg.OnDropFiles(set.vobPaths);
        ASSERT_TRUE(Scanned(dlg));
    }
    static void Key(CTesseraDlg& dlg, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Keys go to the widget with the focus, as they would from a keyboard, and to the window
        // itself if none has it. A test therefore chooses the receiver with setFocus() before it
        // calls Key.
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : &dlg;
        QTest::keyClick(to, key, modifiers);
    }

    std::string dir, iniPath, setFolder;
    fixtures::TitleSetRecord set;
    // Nothing empties this list during a test, so its size counts the errors since SetUp, not
    // since the last action.
    std::vector<QString> errors;
};

// The texts of a modal box, answered by `button` (or closed).
void AnswerBox(QMessageBox::StandardButton button, QString* text)
{
    // Call this before the key or click that brings up the box, because that call comes back only
    // after the box is closed. `button` is copied into the lambda, but `text` is a pointer and
    // must live until the box has been answered.
    ui_test::AnswerNextModal([button, text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        *text = box->text();
        // The box must hold this button; QMessageBox::button() gives null for one it does not
        // have. The text is taken first, while the box is still up.
        box->button(button)->click();
    });
}

}  // namespace

// Ctrl+O is answered three times: with two VOB names, with a file that is refused, and with
// Escape. The count of open files stays 2 after the second and third, and closing the window then
// has to write the folder to the ini.
TEST_F(DesktopTest, CtrlOOpensTheFileDialogInTheFolderLastOpenedAndGoesThroughTheDrop)
{
    std::ofstream(iniPath) << "[ui_window_test]\nOpenFolder=" << setFolder << "\n";
    // The file has to exist, since a QFileDialog in ExistingFiles mode does not accept the name of
    // a missing one. That way the refusal checked below comes from the program and not from the
    // dialog.
    std::ofstream(setFolder + "/notes.txt") << "not a VOB file";
    CTesseraDlg dlg;
    dlg.show();
    // An active window is needed for focus to work, and so for QApplication::focusWidget() in Key
    // to find the widget that a test has chosen.
    QApplication::setActiveWindow(&dlg);

    // Typed names, as a user picks two files: the drop's order and scan.
    QString startedIn;
    // This runs while the dialog is open, inside the Key call further down. What it learns is kept
    // in startedIn and compared after the scan.
    ui_test::AnswerNextModal([&](QWidget* w) {
        auto* dialog = qobject_cast<COpenDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        startedIn = dialog->directory().absolutePath();
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
        // "fileNameEdit" is the object name that Qt's own file dialog gives its name field, so the
        // lookup depends on the dialog being Qt's and not the platform's.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        // The second file is named first on purpose. That filePaths[0] is VTS_01_1.VOB afterwards
        // shows that the set is sorted and not taken in the order typed.
        name->setText("\"VTS_01_2.VOB\" \"VTS_01_1.VOB\"");
        QTest::keyClick(name, Qt::Key_Return);
    });
    Key(dlg, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(Scanned(dlg));
    EXPECT_EQ(startedIn.toStdString(), setFolder);
    ASSERT_EQ(dlg.fileCount, 2);
    EXPECT_EQ(std::string(dlg.filePaths[0]), set.vobPaths[0]);
    EXPECT_EQ(dlg.spuCount.load(), 12);

    // A file that is no VOB file gets the drop's refusal; the set stays.
    ui_test::AnswerNextModal([&](QWidget* w) {
        auto* dialog = qobject_cast<COpenDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        name->setText("notes.txt");
        QTest::keyClick(name, Qt::Key_Return);
    });
    Key(dlg, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(errors.size(), 1u);
    // Beginning and end are compared apart because the scratch folder's path stands between them.
    // The slash after the colon checks that the path shown is absolute.
    EXPECT_TRUE(errors[0].startsWith("Error: I can only open VOB files: /")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith("/notes.txt")) << errors[0].toStdString();
    EXPECT_EQ(dlg.fileCount, 2);

    // Cancel opens nothing; the folder of the set opened is remembered.
    ui_test::AnswerNextModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    Key(dlg, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dlg.fileCount, 2);
    // Takes away the ini seeded at the start, so that the OpenFolder line read below can only come
    // from this window's close.
    fs::remove(iniPath);
    EXPECT_TRUE(dlg.close());
    std::ifstream in(iniPath);
    // The extra parentheses around the first iterator keep the compiler from reading the line as a
    // function declaration.
    const std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The line breaks on both sides make this a match of the whole line: a longer path that merely
    // begins with setFolder would not pass.
    EXPECT_NE(ini.find("\nOpenFolder=" + setFolder + "\n"), std::string::npos) << ini;
}

// The same folder is opened with one title set in it, then with a menu added, by drop and by the
// Open dialog, and last a folder without VOB files is tried. The checks on fileCount tell the
// choices apart: 2 for the titles, 1 for the menu.
TEST_F(DesktopTest, AFolderOpensItsTitleSetAskingWhichWhereItHoldsSeveral)
{
    // The command line's folder with one title set: no question.
    {
        CTesseraDlg dlg;
        // The window is not shown here; the scan still finishes because WaitFor lets events run
        // while it waits.
        dlg.RememberFiles({setFolder});
        ASSERT_TRUE(Scanned(dlg));
        EXPECT_EQ(dlg.fileCount, 2);
        EXPECT_EQ(dlg.spuCount.load(), 12);
    }
    // A menu VOB beside the titles: the list asks, and the answer opens.
    fs::copy_file(set.vobPaths[0], setFolder + "/VTS_01_0.VOB");
    CTesseraDlg dlg;
    dlg.show();
    QStringList labels;
    ui_test::AnswerNextModal([&](QWidget* w) {
        auto* chooser = qobject_cast<CTitleSetChooser*>(w);
        ASSERT_NE(chooser, nullptr);
        // The labels are copied while the chooser exists and checked after the scan, when it is
        // gone.
        for (int i = 0; i < chooser->list->count(); ++i) labels << chooser->list->item(i)->text();
        // The menu, with a real double-click on its line.
        QListWidgetItem* menu = chooser->list->item(1);
        // visualItemRect() gives coordinates of the list's viewport, so the clicks are sent to the
        // viewport and not to the list widget around it.
        const QPoint at = chooser->list->visualItemRect(menu).center();
        QTest::mouseClick(chooser->list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(chooser->list->viewport(), Qt::LeftButton, {}, at);
    });
    dlg.OnDropFiles({setFolder});
    ASSERT_TRUE(Scanned(dlg));
    ASSERT_EQ(labels.size(), 2);
    EXPECT_TRUE(labels[0].startsWith("VTS_01: 2 files, ")) << labels[0].toStdString();
    // A label can have several lines; section() takes the first. The size in KB is left out of the
    // comparison, since it follows from how the fixture packs the files.
    EXPECT_TRUE(labels[0].section('\n', 0, 0).endsWith(" KB, titles")) << labels[0].toStdString();
    EXPECT_TRUE(labels[1].startsWith("VTS_01 menu: 1 file, ")) << labels[1].toStdString();
    ASSERT_EQ(dlg.fileCount, 1);
    EXPECT_EQ(std::string(dlg.filePaths[0]), setFolder + "/VTS_01_0.VOB");

    // The Open dialog showing the folder: "Open folder", then the titles chosen.
    ui_test::AnswerNextModal([&](QWidget* w) {
        auto* dialog = qobject_cast<COpenDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        // The chooser opens while the Open dialog is still handling the click on its button. Its
        // answer therefore has to be waiting before that click, nested inside the answer to the
        // first dialog.
        ui_test::AnswerNextModal([](QWidget* c) {
            auto* chooser = qobject_cast<CTitleSetChooser*>(c);
            ASSERT_NE(chooser, nullptr);
            // The first row, the titles, is already current, so the Open button alone is enough
            // and no line is clicked.
            EXPECT_EQ(chooser->list->currentRow(), 0);
            chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
        });
        dialog->setDirectory(QString::fromStdString(setFolder));
        QTest::mouseClick(dialog->openFolderButton, Qt::LeftButton);
    });
    QApplication::setActiveWindow(&dlg);
    Key(dlg, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(Scanned(dlg));
    EXPECT_EQ(dlg.fileCount, 2);

    // A folder without VOB files says so and keeps the set.
    fs::create_directories(dir + "/empty");
    dlg.OnDropFiles({dir + "/empty"});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].toStdString(), dir + "/empty holds no VOB files");
    EXPECT_EQ(dlg.fileCount, 2);
}

namespace {

// The window's context menu, opened as a right click does; `inspect` sees it
// open, then it closes.
void WithContextMenu(CTesseraDlg& dlg, const std::function<void(QMenu*)>& inspect)
{
    // The menu holds up sendEvent() until it closes, so a timer looks for it every 10 ms from
    // inside the menu's event loop. The captures by reference are valid because the timer dies
    // with this function. If no menu appears, `seen` stays false and the check at the end fails.
    bool seen = false;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        // Stopped before `inspect` runs: an item triggered there can open a message box with its
        // own event loop, in which the timer would fire again and inspect the menu a second time.
        timer.stop();
        seen = true;
        inspect(menu);
        menu->close();
    });
    timer.start();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), dlg.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&dlg, &event);
    EXPECT_TRUE(seen);
}

QAction* Item(QMenu* menu, const QString& text)
{
    // Searches depth first: an entry's own text is compared before the entries of its submenu, and
    // the first match wins. The text must match in full, including the & of a mnemonic, as in
    // "&About Tessera...". The result is null if nothing matches.
    for (QAction* a : menu->actions()) {
        if (a->text() == text) return a;
        if (a->menu())
            if (QAction* inner = Item(a->menu(), text)) return inner;
    }
    return nullptr;
}

}  // namespace

TEST_F(DesktopTest, EveryKeyDoesItsCommandAndTheMenuAndTheAboutBoxShowIt)
{
    CTesseraDlg dlg;
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    Open(dlg);
    // Puts the focus on the window itself, so that the browsing keys are not taken by a slider or
    // a box that handles them in its own way.
    dlg.setFocus();
    // Each step starts where the one before ended. With twelve SPUs the positions run from 0 to
    // 11: Page Down goes from 0 to 10 and then stops at 11 instead of 20, and Page Up goes from 11
    // to 1 and stops at 0.
    struct Step {
        Qt::Key key;
        int position;
    } browsing[] = {{Qt::Key_End, 11},     {Qt::Key_Home, 0},    {Qt::Key_PageDown, 10}, {Qt::Key_PageDown, 11},
                    {Qt::Key_PageUp, 1},    {Qt::Key_PageUp, 0},  {Qt::Key_Right, 1},    {Qt::Key_Left, 0}};
    for (const Step& s : browsing) {
        Key(dlg, s.key);
        EXPECT_EQ(dlg.positionSlider->value(), s.position) << s.key;
        // Slider and current SPU are checked separately, since moving one without the other would
        // leave the window showing a different SPU than it edits.
        EXPECT_EQ(dlg.currentSpu, dlg.Selected(s.position)) << s.key;
    }

    // Moves of the current SPU, from wherever the focus is.
    CSubpic* spu = dlg.currentSpu;
    ASSERT_NE(spu, nullptr);
    const int sx = spu->sx;
    QLineEdit* field = static_cast<QLineEdit*>(dlg.Control(1017));
    // `lines` and `right` are totals since the start, not the size of the step, with up and right
    // positive. The columns run 4, 8, then 7 after one left with Shift, 3 after four left, and 4
    // after one right. A null focus stands for the window. Because of the totals, a row cannot be
    // moved or removed without changing those after it.
    struct Move {
        QWidget* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int lines, right;
    } moves[] = {
        {nullptr, Qt::Key_Up, Qt::ControlModifier, 2, 0},
        {nullptr, Qt::Key_Up, Qt::ControlModifier, 4, 0},
        {nullptr, Qt::Key_Down, Qt::ControlModifier, 2, 0},
        {dlg.moveSlider, Qt::Key_Up, Qt::NoModifier, 4, 0},
        {dlg.moveSlider, Qt::Key_Down, Qt::NoModifier, 2, 0},
        {field, Qt::Key_Down, Qt::NoModifier, 0, 0},
        {field, Qt::Key_Right, Qt::AltModifier, 0, 4},
        {nullptr, Qt::Key_Right, Qt::AltModifier, 0, 8},
        {dlg.streamCombo, Qt::Key_Left, Qt::AltModifier | Qt::ShiftModifier, 0, 7},
        {nullptr, Qt::Key_Left, Qt::AltModifier, 0, 3},
        {nullptr, Qt::Key_Right, Qt::AltModifier | Qt::ShiftModifier, 0, 4},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(::testing::Message() << m.key << " with " << m.modifiers);
        if (m.focus) m.focus->setFocus();
        else dlg.setFocus();
        Key(dlg, m.key, m.modifiers);
        EXPECT_EQ(dlg.currentSpu, spu) << "the keys move; they do not step";
        EXPECT_EQ(spu->moveOffset, m.lines);
        EXPECT_EQ(spu->sx, sx + m.right);
        // The field must follow the keys too, also when it has the focus itself and when the
        // slider was used.
        EXPECT_EQ(field->text(), QString::number(m.lines));
    }
    EXPECT_TRUE(spu->modified);
    EXPECT_TRUE(dlg.revertButton->isEnabled());

    // Ctrl+S asks the save's question (cancelled here); Ctrl+R reverts.
    dlg.setFocus();
    QString question;
    AnswerBox(QMessageBox::Cancel, &question);
    Key(dlg, Qt::Key_S, Qt::ControlModifier);
    // It says how many SPUs go into how many of the set's files.
    ASSERT_EQ(dlg.fileCount, 2);
    // The first SPU lies in the first VOB file, hence one of the two files is named as written.
    EXPECT_EQ(question, "This will save the changes of 1 SPU of the set to 1 of its 2 VOB files. Undo last save in "
                        "the context menu takes it back.\nProceed?");
    EXPECT_TRUE(spu->modified) << "cancelled: nothing saved";
    // No answer is prepared for this key: the revert of a single SPU puts no question, unlike the
    // revert of all in a later test.
    Key(dlg, Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(spu->modified);
    EXPECT_EQ(spu->sx, sx);
    EXPECT_EQ(spu->moveOffset, 0);

    // Each key beside its item; the About box lists them.
    WithContextMenu(dlg, [](QMenu* menu) {
        // Pairs of an item's text and its key. Both sides are compared as QKeySequence, so
        // "PgDown" matches however the window spelled the same key.
        const std::pair<const char*, const char*> items[] = {
            {"Open VOB files...", "Ctrl+O"}, {"Save All Changes", "Ctrl+S"},      {"Revert to saved", "Ctrl+R"},
            {"First SPU", "Home"},           {"Ten SPUs on", "PgDown"},           {"Up two lines", "Ctrl+Up"},
            {"Right four columns", "Alt+Right"}, {"Left one column", "Alt+Shift+Left"}, {"Display size", "Ctrl+1"},
            {"&About Tessera...", "F1"},     {"Quit", "Ctrl+Q"},
        };
        for (const auto& [text, keys] : items) {
            QAction* a = Item(menu, text);
            ASSERT_NE(a, nullptr) << text;
            EXPECT_EQ(a->shortcut(), QKeySequence(keys)) << text;
        }
        EXPECT_TRUE(Item(menu, "Open VOB files...")->isEnabled());
        EXPECT_FALSE(Item(menu, "Revert to saved")->isEnabled()) << "nothing to revert";
        ASSERT_NE(Item(menu, "Centre horizontally"), nullptr);
    });
    QString keys;
    // F1 opens the box and waits for it, so its text is taken here, before accept() closes it. The
    // lines compared below hold the key, a tab and the command.
    ui_test::AnswerNextModal([&](QWidget* w) {
        auto* about = qobject_cast<CAboutDlg*>(w);
        ASSERT_NE(about, nullptr);
        keys = static_cast<QTextEdit*>(about->Control(1022))->toPlainText();
        about->accept();
    });
    Key(dlg, Qt::Key_F1);
    for (const char* line : {"Ctrl+O\tOpen VOB files...", "Ctrl+S\tSave All Changes", "Ctrl+R\tRevert to saved",
                             "Home\tGo to: First SPU", "PgUp\tGo to: Ten SPUs back",
                             "Ctrl+Down\tMove current SPU: Down two lines",
                             "Alt+Shift+Right\tMove current SPU: Right one column", "Ctrl+1\tDisplay size",
                             "Up, Down\tin the move slider or field"})
        EXPECT_TRUE(keys.contains(QString::fromUtf8(line))) << line << "\n" << keys.toStdString();
}

TEST_F(DesktopTest, CentreHorizontallyPutsTheShownPixelsInTheMiddle)
{
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    CSubpic* spu = dlg.currentSpu;
    ASSERT_NE(spu, nullptr);
    bool enabled = false;
    // The item is triggered while the menu is open, and its state is read before that. Centring
    // puts the SPU, first at column 100, at (720 - 64) / 2 = 328.
    WithContextMenu(dlg, [&](QMenu* menu) {
        QAction* centre = Item(menu, "Centre horizontally");
        ASSERT_NE(centre, nullptr);
        enabled = centre->isEnabled();
        centre->trigger();
    });
    EXPECT_TRUE(enabled);
    // 64 columns, all shown: columns 328 to 391 of 720.
    EXPECT_EQ(spu->sx, 328);
    EXPECT_EQ(spu->ex, 391);
    EXPECT_TRUE(spu->modified);
}

namespace {

// Where the overlay of `spu` must go: the layout's formula, then the
// overlay's own products.
QRect ExpectedOverlay(const CTesseraDlg& dlg, const CSubpic& spu)
{
    // Offsets and sizes are multiplied in double and then cut to whole pixels, so a test can
    // compare for equality. The width comes from the SPU's stride. Two rows at a scale of 0.4 give
    // 0.8, cut to 0 and raised to 1. The height is held to that of the picture.
    const QRect& v = dlg.videoRect;
    const int x = v.left() + static_cast<int>(static_cast<double>(spu.sx) * dlg.scaleX);
    const int y = v.top() + static_cast<int>(static_cast<double>(spu.sy) * dlg.scaleY);
    const int w = std::max(1, static_cast<int>(static_cast<double>(spu.stride) * dlg.scaleX));
    const int h = std::max(1, std::min(static_cast<int>(static_cast<double>(spu.height) * dlg.scaleY), v.height()));
    // What reaches beyond the window is cut off, since the overlay's rectangle is in window
    // coordinates.
    return QRect(x, y, w, h) & QRect(QPoint(0, 0), dlg.size());
}

}  // namespace

// Checks the layout at sizes where height or width is the limit, then the display size and the way
// back, and last that a second window starts with the size the first was closed with. Expected
// places are the template's rectangles, moved by how much the window grew.
TEST_F(DesktopTest, ALargerWindowGivesItsRoomToThePictureAndKeepsItsSize)
{
    // Dialog units depend on the font, so the expected rectangles are mapped here with the same
    // template and font instead of being written down in pixels.
    const QSize base = CDialogTemplate(DialogFont()).MapSize(MAIN_WIDTH_DLU, MAIN_HEIGHT_DLU);
    const QRect sliderAtBase = CDialogTemplate(DialogFont()).MapRect(8, 172, 214, 20);
    const QRect panelAtBase = CDialogTemplate(DialogFont()).MapRect(14, 227, 160, 142);
    const QRect streamAtBase = CDialogTemplate(DialogFont()).MapRect(198, 226, 48, 12);
    const QRect previousStreamAtBase = CDialogTemplate(DialogFont()).MapRect(247, 227, 13, 9);
    const QRect selectionAtBase = CDialogTemplate(DialogFont()).MapRect(188, 214, 95, 89);
    const QRect editAtBase = CDialogTemplate(DialogFont()).MapRect(187, 312, 152, 91);
    // Outside the block, because it is compared after the first window has been closed and
    // destroyed.
    QSize last;
    {
        CTesseraDlg dlg;
        dlg.show();
        Open(dlg);
        EXPECT_EQ(dlg.size(), base);
        EXPECT_EQ(dlg.minimumSize(), base);
        CSubpic* spu = dlg.currentSpu;
        ASSERT_NE(spu, nullptr);
        const float baseScale = dlg.scaleY;
        // Two sizes: one where the height decides, one so wide and low that
        // it does not.
        for (const QSize size : {QSize(base.width() + 400, base.height() + 300), QSize(1500, base.height() + 60)}) {
            SCOPED_TRACE(size.width());
            dlg.resize(size);
            // The overlay follows a resize with a delay, as events are handled, so the test waits
            // up to three seconds for the right place instead of checking at once.
            ASSERT_TRUE(WaitFor([&] { return dlg.OverlayRect() == ExpectedOverlay(dlg, *spu); }, 3000))
                << "overlay at " << dlg.OverlayRect().x() << "," << dlg.OverlayRect().y();
            // The controls stay centred, moving by half the extra width, and keep their distance
            // to the bottom, moving by all the extra height. A window 400 wider and 300 taller
            // moves them by (200, 300).
            const QPoint shift((size.width() - base.width()) / 2, size.height() - base.height());
            EXPECT_EQ(dlg.positionSlider->geometry(), sliderAtBase.translated(shift)) << "the controls below it";
            // The info panel widens into the room left of the controls, less
            // what the selection's frame takes on its left (a quarter of the
            // extra width, at most 64 units), and covers none of them.
            const int selectionWider = std::min(shift.x() / 2, CDialogTemplate(DialogFont()).MapSize(64, 0).width());
            // Width and right edge grow by the same amount, shift.x() - selectionWider. The
            // panel's left edge thus stays where it is at the base size.
            EXPECT_EQ(dlg.infoPanel->width(), panelAtBase.width() + shift.x() - selectionWider);
            EXPECT_EQ(dlg.infoPanel->geometry().right(), panelAtBase.translated(shift).right() - selectionWider);
            // Direct children alone share the panel's coordinates, so their geometry can be
            // intersected with it as it stands. Hidden controls are passed over, as they cover
            // nothing.
            for (QWidget* control : dlg.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                if (control != dlg.infoPanel && control->isVisible() &&
                    (control->inherits("QAbstractButton") || control->inherits("QComboBox"))) {
                    EXPECT_FALSE(control->geometry().intersects(dlg.infoPanel->geometry()))
                        << control->metaObject()->className();
                }
            }
            // The three boxes widen by as much, their arrows where they were.
            for (QWidget* combo : {static_cast<QWidget*>(dlg.streamCombo), static_cast<QWidget*>(dlg.vcidCombo),
                                   static_cast<QWidget*>(dlg.titleCombo)}) {
                // One base rectangle serves all three boxes because they stand in one column with
                // the same left edge and width; their heights on the window differ and are not
                // compared.
                EXPECT_EQ(combo->width(), streamAtBase.width() + selectionWider);
                EXPECT_EQ(combo->geometry().right(), streamAtBase.translated(shift).right());
            }
            EXPECT_EQ(dlg.Control(1027)->geometry().topLeft(), previousStreamAtBase.translated(shift).topLeft());
            // The selection's frame and the one below it widen to the left
            // alike; their right edges stay.
            std::map<QString, QRect> frames;
            // Keyed by title, since the frames are not reached through members. A title that no
            // frame has would give an empty rectangle and fail the comparisons below.
            for (QGroupBox* frame : dlg.findChildren<QGroupBox*>()) frames[frame->title()] = frame->geometry();
            for (const auto& [title, atBase] : {std::pair<QString, QRect>("Subpic selection", selectionAtBase),
                                                std::pair<QString, QRect>("Edit current subpic", editAtBase)}) {
                EXPECT_EQ(frames[title].left(), atBase.translated(shift).left() - selectionWider) << title.toStdString();
                EXPECT_EQ(frames[title].right(), atBase.translated(shift).right()) << title.toStdString();
            }
            // The picture's area starts at the top of the window and ends 20 pixels above the
            // position slider.
            EXPECT_EQ(dlg.videoAreaHeight, dlg.positionSlider->y() - 20);
            const VideoLayout l = LayoutVideoArea(size.width(), size.height(), dlg.videoAreaHeight, 1, 2);
            // The layout's right and bottom lie one past the last pixel, while a QRect made of two
            // points includes the second one, hence the two subtractions.
            EXPECT_EQ(dlg.videoRect, QRect(QPoint(l.left, l.top), QPoint(l.right - 1, l.bottom - 1)));
            // Exact comparison of floating-point values works here because the window must have
            // got them from the same function with the same arguments.
            EXPECT_EQ(dlg.scaleX, l.scaleX);
            EXPECT_EQ(dlg.scaleY, l.scaleY);
            EXPECT_GT(dlg.scaleY, baseScale);
        }
        // Taller than the width allows: the picture stays as wide as the window.
        dlg.resize(base.width() + 20, base.height() + 400);
        ASSERT_TRUE(WaitFor([&] { return dlg.OverlayRect() == ExpectedOverlay(dlg, *spu); }, 3000));
        // In the loop the area filled all the room above the slider. Here it has to be lower,
        // because a picture using that height would be wider than the window.
        EXPECT_LT(dlg.videoAreaHeight, dlg.positionSlider->y() - 20);
        EXPECT_LE(static_cast<int>(static_cast<double>(dlg.scaleX) * 720), dlg.width());
        EXPECT_GE(dlg.videoRect.left(), 0);

        // Ctrl+1: the display size of PAL 4:3, 768 x 576; a double-click on
        // the picture goes back.
        const QSize before = dlg.size();
        QApplication::setActiveWindow(&dlg);
        dlg.setFocus();
        Key(dlg, Qt::Key_1, Qt::ControlModifier);
        EXPECT_TRUE(dlg.AtDisplaySize());
        EXPECT_EQ(dlg.scaleY, 1.0f);
        // 767: the layout's single-precision 4:3 factor truncates 768.
        EXPECT_NEAR(dlg.videoRect.width(), 768, 1);
        EXPECT_EQ(dlg.videoRect.height(), 576);
        ASSERT_TRUE(WaitFor([&] { return dlg.OverlayRect() == ExpectedOverlay(dlg, *spu); }, 3000));
        QTest::mouseDClick(&dlg, Qt::LeftButton, Qt::NoModifier, dlg.videoRect.center());
        EXPECT_FALSE(dlg.AtDisplaySize());
        EXPECT_EQ(dlg.size(), before);
        // A size different from both the base and the one before, so that the second window cannot
        // show it by chance. The size is asked back after the resize and saved by close().
        dlg.resize(base.width() + 100, base.height() + 50);
        last = dlg.size();
        EXPECT_TRUE(dlg.close());
    }
    CTesseraDlg again;
    EXPECT_EQ(again.size(), last) << "the size is kept in the ini";
    // The 100 extra pixels of width move the slider by 50, and the 50 of height move it by 50.
    EXPECT_EQ(again.positionSlider->geometry(), sliderAtBase.translated((last.width() - base.width()) / 2, 50));
}

TEST_F(DesktopTest, AnSpuSmallerThanAWindowPixelIsDrawnOnePixelLarge)
{
    // One SPU of 2 x 2 pixels, all in the pattern colour, in a folder of its own so that the
    // fixture's set is not overwritten.
    fixtures::TitleSetDesc d;
    fixtures::SpuDesc sd;
    sd.image.width = 2;
    sd.image.height = 2;
    sd.image.codes = {1, 1, 1, 1};
    sd.sx = 300;
    sd.sy = 300;
    fixtures::SpuPlacement p;
    p.bytes = fixtures::EncodeSpu(sd);
    d.spus.push_back(p);
    fs::create_directories(dir + "/tiny");
    const fixtures::TitleSetRecord tiny = fixtures::WriteTitleSet(dir + "/tiny", d);
    CTesseraDlg dlg;
    dlg.show();
    dlg.OnDropFiles(tiny.vobPaths);
    ASSERT_TRUE(Scanned(dlg));
    CSubpic* spu = dlg.currentSpu;
    ASSERT_NE(spu, nullptr);
    // Guards the premise: the two rows must come to less than one window pixel, which needs a
    // scale below 0.5. At a larger window the test would pass without trying the case.
    ASSERT_EQ(static_cast<int>(spu->height * dlg.scaleY), 0) << "the case: under one pixel down";
    ASSERT_TRUE(WaitFor([&] { return dlg.OverlayRect() == ExpectedOverlay(dlg, *spu); }, 3000));
    EXPECT_EQ(dlg.OverlayRect().height(), 1);
    EXPECT_GE(dlg.OverlayRect().width(), 1);
    // Over black, the pixel shows the SPU's pattern colour at contrast 15
    // (alpha 240), though the centre of what it covers is transparent.
    QTest::mouseClick(dlg.showVideoCheck, Qt::LeftButton);
    // With the video still shown, the picture would be mixed into the pixel and the colour could
    // not be computed.
    ASSERT_EQ(dlg.showVideo, 0);
    const QColor shown = dlg.BackBuffer().pixelColor(dlg.OverlayRect().topLeft());
    Clut clut;
    ASSERT_TRUE(dlg.ClutFor(spu, &clut));
    // Code 1 is the pattern, so colorIndex[1] leads to its entry in the colour table.
    const uint8_t* p1 = clut.rgb[spu->colorIndex[1]];
    // Over black, only the SPU's share remains: a channel of 235 gives 235 * 240 / 255 = 221. The
    // tolerance of 1 covers rounding in the blend.
    EXPECT_NEAR(shown.red(), p1[0] * 240 / 255, 1);
    EXPECT_NEAR(shown.green(), p1[1] * 240 / 255, 1);
    EXPECT_NEAR(shown.blue(), p1[2] * 240 / 255, 1);
    // Without this, a black palette entry would let the three checks above pass on a pixel that
    // was never painted.
    EXPECT_GT(shown.red() + shown.green() + shown.blue(), 0);
}

namespace {

void WaitForJob(CTesseraDlg& dlg)
{
    // The job's count and its progress window are separate, and the window may still be up when
    // the count is back at 0. The events handled afterwards bring in what is still queued before a
    // test reads the status line.
    ASSERT_TRUE(WaitFor([&] { return dlg.jobRunning.load() == 0 && dlg.scanDlg->isHidden(); }));
    QCoreApplication::processEvents();
}

}  // namespace

TEST_F(DesktopTest, TheStatusLineAndTheTitleSayWhatEachJobWroteOrRestored)
{
    CTesseraDlg dlg;
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    Open(dlg);
    // The title after the scan is the base for all that follow. Each job's result is compared as
    // this text plus one suffix, so a suffix left from an earlier job would show.
    const QString title = dlg.windowTitle();
    int allPacks = 0;
    for (int k = 0; k < 12; ++k) allPacks += dlg.Spu(k)->packCount;

    // Nothing modified: the save asks nothing, writes nothing and says so.
    dlg.setFocus();
    QString question;
    // With nothing modified no answer is prepared; a question would hold up this call.
    Key(dlg, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no question";
    WaitForJob(dlg);
    EXPECT_EQ(dlg.StatusLine(), QString::fromUtf8(NOTHING_TO_SAVE));
    EXPECT_EQ(dlg.windowTitle(), title);

    // Two lines up on the first SPU, applied to all twelve, saved.
    Key(dlg, Qt::Key_Up, Qt::ControlModifier);
    // Runs as a job like the save, so the status line may be read after WaitForJob and not before.
    QTest::mouseClick(dlg.Control(IDC_APPLY), Qt::LeftButton);
    WaitForJob(dlg);
    EXPECT_EQ(dlg.StatusLine(), "Applied to 12 SPUs");
    AnswerBox(QMessageBox::Ok, &question);
    QTest::mouseClick(dlg.Control(IDC_SAVE), Qt::LeftButton);
    WaitForJob(dlg);
    EXPECT_EQ(dlg.StatusLine(), QString("Saved 12 SPUs (%1 packs); Undo last save takes it back").arg(allPacks));
    EXPECT_EQ(dlg.windowTitle(), title + " -- 12 SPUs saved");

    // The undo: the count replaces the save's in the title.
    AnswerBox(QMessageBox::Ok, &question);
    // The answer to the question has to be waiting already, because the item is triggered while
    // the menu is still open.
    WithContextMenu(dlg, [](QMenu* menu) { Item(menu, "Undo last save...")->trigger(); });
    WaitForJob(dlg);
    EXPECT_EQ(dlg.StatusLine(), "Undone: 12 SPUs restored");
    EXPECT_EQ(dlg.windowTitle(), title + " -- 12 SPUs restored");

    // A revert of the two SPUs moved.
    for (int k = 0; k < 2; ++k) {
        // Moves the current SPU and steps to the next, so the first two are modified and the third
        // is current when the loop ends.
        Key(dlg, Qt::Key_Up, Qt::ControlModifier);
        Key(dlg, Qt::Key_Right);
    }
    AnswerBox(QMessageBox::Ok, &question);
    QTest::mouseClick(dlg.Control(IDC_REVERT_ALL), Qt::LeftButton);
    WaitForJob(dlg);
    EXPECT_EQ(dlg.StatusLine(), "Reverted: 2 SPUs as the files hold them");
    EXPECT_EQ(dlg.windowTitle(), title + " -- 2 SPUs reverted");

    // A save with a failure counts it; one with nothing to write says so.
    Key(dlg, Qt::Key_Home);
    Key(dlg, Qt::Key_Up, Qt::ControlModifier);
    Key(dlg, Qt::Key_Right);
    Key(dlg, Qt::Key_Up, Qt::ControlModifier);
    {
        // Changes one byte of the second SPU's first pack behind the window's back, so that saving
        // this SPU fails while the first one succeeds. The 64-bit cast keeps the byte offset from
        // overflowing, and the block closes the file so that the change is written before the save
        // reads it.
        const CSubpic* spu = dlg.Spu(1);
        std::fstream f(set.vobPaths[0], std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(int64_t(spu->packLba[0]) * 2048 + 23 + spu->packHeaderLength[0]);
        f.put(static_cast<char>(0x3F));
    }
    AnswerBox(QMessageBox::Ok, &question);
    Key(dlg, Qt::Key_S, Qt::ControlModifier);
    WaitForJob(dlg);
    // Counted() picks "pack" or "packs", as the number depends on the fixture. The title checked
    // after it names the SPU saved and leaves out the one that failed.
    EXPECT_EQ(dlg.StatusLine(), QString("Saved 1 SPU (%1), 1 could not be saved and stays modified; Undo last "
                                        "save takes it back")
                                    .arg(QString::fromStdString(Counted(dlg.Spu(0)->packCount, "pack"))));
    EXPECT_EQ(dlg.windowTitle(), title + " -- 1 SPU saved");
}

namespace {

// The set copied to `to`, for tessera-cli to edit beside the window.
std::vector<std::string> CopyOf(const fixtures::TitleSetRecord& from, const std::string& to)
{
    // The paths come back in the order of from.vobPaths, which lets SameBytes compare the two sets
    // file by file. The IFO is copied along but is not in the result.
    fs::create_directories(to);
    std::vector<std::string> out;
    for (const std::string& p : from.vobPaths) {
        out.push_back(to + "/" + fs::path(p).filename().string());
        fs::copy_file(p, out.back(), fs::copy_options::overwrite_existing);
    }
    fs::copy_file(from.ifoPath, to + "/" + fs::path(from.ifoPath).filename().string(),
                  fs::copy_options::overwrite_existing);
    return out;
}

void Cli(const std::vector<std::string>& paths, const std::string& args)
{
    // The paths are put in single quotes for the shell, so they must not contain one. The tool's
    // output is discarded; a failure shows by its exit status, together with the command to
    // repeat.
    std::string cmd = std::string(TESSERA_CLI) + " " + args + " --write";
    for (const auto& p : paths) cmd += " '" + p + "'";
    cmd += " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Goes by the length of `a`, so `b` must have at least as many paths. Stops at the first pair that
// differs.
bool SameBytes(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (test_util::ReadAll(a[i]) != test_util::ReadAll(b[i])) return false;
    return true;
}

// Chooses the entry `text` of the next popup menu, as a user does with the
// keys.
void ChooseInNextPopup(const QString& text, QStringList* seen = nullptr, QString* checked = nullptr)
{
    // This function returns before the popup opens, so the lambda takes copies of everything.
    // `seen` and `checked` are pointers whose targets must live until the popup has been answered;
    // either may be null.
    auto* timer = ui_test::NewAnswerTimer();
    QObject::connect(timer, &QTimer::timeout, [timer, text, seen, checked] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        ui_test::Answered(timer);
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            if (seen) *seen << a->text();
            if (checked && a->isChecked()) *checked = a->text();
        }
        for (QAction* a : menu->actions())
            if (a->text() == text) {
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        // Without such an entry the menu is closed all the same, since the click that opened it
        // would otherwise not return. The caller notices by the edit that is missing.
        menu->close();
    });
    timer->start();
}

// One notch of the mouse wheel down over `w`.
void WheelDown(QWidget* w)
{
    // Qt counts the wheel in eighths of a degree, and 120 of them are the 15 degrees of one notch;
    // the minus sign turns it down. The event goes straight to `w`, whatever lies under the real
    // pointer.
    const QPoint at = w->rect().center();
    QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &wheel);
}

}  // namespace

TEST_F(DesktopTest, TheSwatchMenuAndTheContrastSliderWriteWhatTesseraCliSetWrites)
{
    // Copied before the window edits anything, so both programs start from the same bytes and the
    // results can be compared whole.
    const std::vector<std::string> cliPaths = CopyOf(set, dir + "/cli");
    Cli(cliPaths, "set --spu 0 --colors p=5 --contrasts p=12,e1=12,e2=12");
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    CSubpic* spu = dlg.currentSpu;
    ASSERT_EQ(spu, dlg.Spu(0));
    EXPECT_TRUE(dlg.contrastSlider->isEnabled());
    EXPECT_EQ(dlg.contrastSlider->value(), 15);

    // A click on the p swatch: the 16 colours, the current one checked.
    QStringList entries;
    QString checked;
    ChooseInNextPopup("Colour 5", &entries, &checked);
    // The click is sent to the window at the swatch's place, not to the swatch control, as it is
    // the window that opens the colour menu.
    QTest::mouseClick(&dlg, Qt::LeftButton, Qt::NoModifier, dlg.Control(IDC_SWATCH_P)->geometry().center());
    EXPECT_EQ(entries.size(), 16);
    EXPECT_EQ(checked, QString("Colour %1").arg(1));
    EXPECT_EQ(spu->colorIndex[1], 5);
    EXPECT_TRUE(spu->modified);

    // The slider, three notches of the wheel: 15 to 12.
    for (int i = 0; i < 3; ++i) WheelDown(dlg.contrastSlider);
    EXPECT_EQ(dlg.contrastSlider->value(), 12);
    EXPECT_EQ(static_cast<QLineEdit*>(dlg.Control(IDC_TRANSPARENCY_FIELD))->text(), "12");
    EXPECT_EQ(spu->alpha[0], 0) << "the background keeps its contrast";
    // alpha holds sixteen times the contrast, so 15 is 240 and 12 is 192; the division gives the
    // contrast back. Index 0, the background, is checked above to stay at 0.
    for (int k = 1; k < 4; ++k) EXPECT_EQ(spu->alpha[k] / 16, 12) << k;

    QString question;
    AnswerBox(QMessageBox::Ok, &question);
    QTest::mouseClick(dlg.Control(IDC_SAVE), Qt::LeftButton);
    WaitForJob(dlg);
    EXPECT_TRUE(SameBytes(set.vobPaths, cliPaths)) << "the window and tessera-cli set differ";

    // Back where it was: the same colour again is no edit.
    ChooseInNextPopup("Colour 5");
    QTest::mouseClick(&dlg, Qt::LeftButton, Qt::NoModifier, dlg.Control(IDC_SWATCH_P)->geometry().center());
    // The save has made colour 5 the saved state, so choosing it again must leave the SPU
    // unmodified.
    EXPECT_FALSE(spu->modified);
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
}

// The whole edit is made on one SPU and applied to the rest, then saved. tessera-cli makes the
// same edit in two runs on a copy, and the VOB files must come out equal.
TEST_F(DesktopTest, ApplyToAllSelectedGivesEverySelectedSpuTheWholeEdit)
{
    const std::vector<std::string> cliPaths = CopyOf(set, dir + "/cli");
    // No --spu is given, unlike in the test before, so both runs change all twelve SPUs. The
    // second run works on what the first has written.
    Cli(cliPaths, "move --lines 2 --right 4");
    Cli(cliPaths, "set --colors p=5 --contrasts p=12,e1=12,e2=12 --forced on");
    CTesseraDlg dlg;
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    Open(dlg);
    // On the first SPU: two lines up, four columns right, colour, contrast,
    // forced display.
    dlg.setFocus();
    Key(dlg, Qt::Key_Up, Qt::ControlModifier);
    Key(dlg, Qt::Key_Right, Qt::AltModifier);
    ChooseInNextPopup("Colour 5");
    QTest::mouseClick(&dlg, Qt::LeftButton, Qt::NoModifier, dlg.Control(IDC_SWATCH_P)->geometry().center());
    for (int i = 0; i < 3; ++i) WheelDown(dlg.contrastSlider);
    WithContextMenu(dlg, [](QMenu* menu) { Item(menu, "Forced display")->trigger(); });
    // Makes sure that the menu item has set the flag on the first SPU before it is handed on.
    ASSERT_TRUE(dlg.Spu(0)->IsForced());

    QTest::mouseClick(dlg.Control(IDC_APPLY), Qt::LeftButton);
    WaitForJob(dlg);
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        const CSubpic* spu = dlg.Spu(k);
        EXPECT_EQ(spu->moveOffset, 2);
        // The shift is added to each SPU's own column: the fourth goes from 124 to 128. Copying
        // the first SPU's column of 104 to all would fail here.
        EXPECT_EQ(spu->sx, spu->origSx + 4);
        EXPECT_EQ(spu->colorIndex[1], 5);
        EXPECT_EQ(spu->alpha[2] / 16, 12);
        EXPECT_TRUE(spu->IsForced());
    }
    EXPECT_EQ(dlg.StatusLine(), "Applied to 12 SPUs");
    QString question;
    AnswerBox(QMessageBox::Ok, &question);
    Key(dlg, Qt::Key_S, Qt::ControlModifier);
    WaitForJob(dlg);
    EXPECT_TRUE(SameBytes(set.vobPaths, cliPaths)) << "the window and tessera-cli move + set differ";
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
}

// A set that the window may not write opens for reading only, saying why:
// another program's lock on its second file (a writer's or a reader's, such
// as tessera-cli list), or a file it has no permission to write.
TEST_F(DesktopTest, ASetItCannotWriteOpensReadOnlyWithEveryEditDisabled)
{
    enum Hold { WRITER, READER, UNWRITABLE };
    struct Case {
        const char* name;
        Hold hold;
        const char* reason;
    } const cases[] = {
        {"a writer's lock", WRITER, "read-only: open in another program"},
        {"a reader's lock", READER, "read-only: open in another program"},
        {"no write permission", UNWRITABLE, "read-only: no write permission"},
    };
    const std::vector<uint8_t> before = test_util::ReadAll(set.vobPaths[0]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the window, so at the end of each round the window is destroyed first
        // and the file becomes writable after that.
        std::unique_ptr<test_util::UnwritableFile> unwritable;
        // An flock belongs to the open file and not to the process, so a lock taken through this
        // descriptor conflicts with the window's just as another program's would. Opening for
        // reading is enough even for LOCK_EX.
        const int other = ::open(set.vobPaths[1].c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        if (c.hold == UNWRITABLE) {
            unwritable = std::make_unique<test_util::UnwritableFile>(set.vobPaths[1]);
            if (!unwritable->Active()) {
                ::close(other);
                continue;  // no chattr +i on this file system
            }
        } else {
            // LOCK_NB makes a lock that cannot be had fail the test at once instead of waiting for
            // it.
            ASSERT_EQ(::flock(other, (c.hold == WRITER ? LOCK_EX : LOCK_SH) | LOCK_NB), 0);
        }
        CTesseraDlg dlg;
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        Open(dlg);
        // A set opened read-only is no error: the reason stands in the title, and no box comes up.
        EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
        EXPECT_TRUE(dlg.readOnly);
        EXPECT_EQ(dlg.spuCount.load(), 12) << "browsed and looked at as ever";
        EXPECT_TRUE(dlg.windowTitle().endsWith(QStringLiteral(" -- 12 SPUs found -- ") + c.reason))
            << dlg.windowTitle().toStdString();
        for (int id : {IDC_APPLY, IDC_REVERT_ALL, IDC_REVERT, IDC_SAVE, IDC_MOVE_SLIDER, IDC_MOVE_FIELD,
                       IDC_TRANSPARENCY_SLIDER})
            EXPECT_FALSE(dlg.Control(id)->isEnabled()) << id;
        dlg.setFocus();
        Key(dlg, Qt::Key_Right);
        // Stepping to the second SPU shows that browsing still works, and the edits tried below
        // are then aimed at that SPU.
        EXPECT_EQ(dlg.currentSpu, dlg.Spu(1));
        // No key, menu item or click edits.
        Key(dlg, Qt::Key_Up, Qt::ControlModifier);
        Key(dlg, Qt::Key_Right, Qt::AltModifier);
        QTest::mouseClick(&dlg, Qt::LeftButton, Qt::NoModifier, dlg.Control(IDC_SWATCH_P)->geometry().center());
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "no colour menu";
        EXPECT_FALSE(dlg.Spu(1)->modified);
        WithContextMenu(dlg, [](QMenu* menu) {
            // An entry that the menu does not offer for this set counts as disabled too, so it is
            // passed over. "Next SPU" must be there and enabled.
            for (const char* text : {"Save All Changes", "Revert to saved", "Undo last save...", "Forced display",
                                     "Centre horizontally", "Up two lines", "Fit captions into the picture..."})
                if (QAction* a = Item(menu, text)) {
                    EXPECT_FALSE(a->isEnabled()) << text;
                }
            EXPECT_TRUE(Item(menu, "Next SPU")->isEnabled());
        });
        EXPECT_TRUE(dlg.close());
        ::close(other);
    }
    EXPECT_TRUE(test_util::ReadAll(set.vobPaths[0]) == before);
    // Once the other program lets go, the set opens for writing again.
    CTesseraDlg dlg;
    dlg.show();
    Open(dlg);
    EXPECT_FALSE(dlg.readOnly);
    EXPECT_TRUE(dlg.Control(IDC_SAVE)->isEnabled());
    EXPECT_FALSE(dlg.windowTitle().contains("read-only"));
}

// A disc image of two title sets, opened through the Open dialog: the list
// asks which, and a caption moved, saved and undone changes the image alone
// and gives it back byte for byte.
TEST_F(DesktopTest, ADiscImageOpensThroughTheOpenDialogAndIsEditedInPlace)
{
    // The test needs an outside program to make the image, and is skipped where that is not
    // installed.
    if (std::system("command -v genisoimage >/dev/null 2>&1") != 0) GTEST_SKIP() << "no genisoimage";
    // The fixture's set has no VIDEO_TS.IFO, which -dvd-video wants: a plain
    // UDF image, whose files are contiguous all the same.
    const std::string root = dir + "/disc";
    // Only the parent folder is made here: fs::copy then creates VIDEO_TS under it with the set's
    // files inside.
    fs::create_directories(root);
    fs::copy(setFolder, root + "/VIDEO_TS");
    fs::copy_file(set.vobPaths[0], root + "/VIDEO_TS/VTS_02_1.VOB");
    const std::string image = dir + "/disc.iso";
    ASSERT_EQ(std::system(("genisoimage -quiet -udf -o '" + image + "' '" + root + "' 2>/dev/null").c_str()), 0);
    const std::vector<uint8_t> original = test_util::ReadAll(image);
    CTesseraDlg dlg;
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    QStringList labels;
    ui_test::AnswerNextModal([&](QWidget* w) {
        auto* dialog = qobject_cast<COpenDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        // Prepared inside the answer to the Open dialog, since the chooser appears as soon as
        // Return has accepted the image's name.
        ui_test::AnswerNextModal([&](QWidget* c) {
            auto* chooser = qobject_cast<CTitleSetChooser*>(c);
            ASSERT_NE(chooser, nullptr);
            for (int i = 0; i < chooser->list->count(); ++i) labels << chooser->list->item(i)->text();
            const QPoint at = chooser->list->visualItemRect(chooser->list->item(0)).center();
            QTest::mouseClick(chooser->list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseClick(chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open), Qt::LeftButton);
        });
        dialog->setDirectory(QString::fromStdString(dir));
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText("disc.iso");
        QTest::keyClick(name, Qt::Key_Return);
    });
    Key(dlg, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(Scanned(dlg));
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_TRUE(labels[0].startsWith("VTS_01: 2 files, ")) << labels[0].toStdString();
    ASSERT_EQ(dlg.fileCount, 2);
    // A file within an image is named by the image's path followed by its path inside it, as if
    // the image were a folder.
    EXPECT_EQ(std::string(dlg.filePaths[0]), image + "/VIDEO_TS/VTS_01_1.VOB");
    EXPECT_EQ(dlg.spuCount.load(), 12);
    EXPECT_FALSE(dlg.readOnly);

    // Two lines up on the first SPU, saved into the image.
    dlg.setFocus();
    Key(dlg, Qt::Key_Up, Qt::ControlModifier);
    QString question;
    AnswerBox(QMessageBox::Ok, &question);
    QTest::mouseClick(dlg.Control(IDC_SAVE), Qt::LeftButton);
    WaitForJob(dlg);
    // The first 13 characters end with the bracket; the number of packs behind it depends on the
    // fixture.
    EXPECT_EQ(dlg.StatusLine().left(13), "Saved 1 SPU (") << dlg.StatusLine().toStdString();
    const std::vector<uint8_t> saved = test_util::ReadAll(image);
    // Equal size together with different bytes shows that the save wrote over the packs in place
    // and did not append to the image or rebuild it.
    ASSERT_EQ(saved.size(), original.size());
    EXPECT_FALSE(saved == original);
    // The undo gives the image back.
    AnswerBox(QMessageBox::Ok, &question);
    WithContextMenu(dlg, [](QMenu* menu) { Item(menu, "Undo last save...")->trigger(); });
    WaitForJob(dlg);
    EXPECT_TRUE(test_util::ReadAll(image) == original);
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
}

// The chooser of a disc image of two title sets and a menu shows each with
// its titles, their lengths and its subtitle streams with their languages,
// whole, and a click on a line of an entry opens that title set.
TEST_F(DesktopTest, TheTitleSetChooserShowsTheTitlesAndSubtitlesOfEachTitleSet)
{
    if (std::system("command -v genisoimage >/dev/null 2>&1") != 0) GTEST_SKIP() << "no genisoimage";
    fixtures::AuthoringDesc d;
    d.seconds = 2.0;
    d.vobFiles = 2;
    // Each title is a list of parts, and a part can be in both. A part is two seconds long with
    // two chapters, so the first title is expected with 2 seconds and 2 chapters, and the second,
    // made of both parts, with 4 seconds and 4 chapters.
    d.titles = {{0}, {0, 1}};
    d.spusPerStream = 2;
    d.subpictures = {R"(<subpicture lang="en"/>)", R"(<subpicture lang="fr"/>)"};
    fixtures::AuthoredSet authored;
    std::string why;
    const auto made = fixtures::AuthorTitleSet(d, authored, why);
    // Missing tools skip the test; any other failure to build the set is an error, reported with
    // its reason.
    if (made == fixtures::AuthoringResult::ToolsMissing) GTEST_SKIP() << why;
    ASSERT_EQ(made, fixtures::AuthoringResult::Ok) << why;
    const std::string root = dir + "/disc", videoTs = root + "/VIDEO_TS";
    fs::create_directories(root);
    fs::copy(authored.videoTs, videoTs);
    fs::copy_file(videoTs + "/VTS_01_1.VOB", videoTs + "/VTS_01_0.VOB");
    // The generator's set as title set 2: its IFO has no titles.
    for (const auto& e : fs::directory_iterator(setFolder)) {
        // The prefix is seven characters long, so substr(7) keeps the part and the extension:
        // VTS_01_1.VOB is copied as VTS_02_1.VOB.
        const std::string name = e.path().filename().string();
        if (name.rfind("VTS_01_", 0) == 0) fs::copy_file(e.path(), videoTs + "/VTS_02_" + name.substr(7));
    }
    const std::string image = dir + "/disc.iso";
    ASSERT_EQ(std::system(("genisoimage -quiet -udf -o '" + image + "' '" + root + "' 2>/dev/null").c_str()), 0);

    CTesseraDlg dlg;
    dlg.show();
    QStringList entries;
    bool whole = true;
    ui_test::AnswerNextModal([&](QWidget* w) {
        auto* chooser = qobject_cast<CTitleSetChooser*>(w);
        ASSERT_NE(chooser, nullptr);
        QListWidget* list = chooser->list;
        for (int i = 0; i < list->count(); ++i) {
            entries << list->item(i)->text();
            // Every line of every entry in sight, none cut at the right.
            const QRect rect = list->visualItemRect(list->item(i));
            // An entry must lie in the viewport as a whole, so the list may not need scrolling.
            // One entry or line that does not fit turns `whole` false for good.
            whole = whole && list->viewport()->rect().contains(rect);
            for (const QString& line : list->item(i)->text().split('\n'))
                whole = whole && list->fontMetrics().horizontalAdvance(line) <= rect.width();
        }
        // The last line of the last entry, its subtitles, clicked.
        const QRect last = list->visualItemRect(list->item(list->count() - 1));
        // Four pixels above the entry's lower edge is its last line of text. A click there must
        // select the whole entry and not just work on its first line.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() - 4));
        QTest::mouseClick(chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open), Qt::LeftButton);
    });
    dlg.OnDropFiles({image});
    ASSERT_TRUE(Scanned(dlg));
    EXPECT_TRUE(whole);
    ASSERT_EQ(entries.size(), 3);
    const QStringList first = entries[0].split('\n');
    // Fatal, because the four lines are then read by index: the heading, two titles and the
    // subtitles.
    ASSERT_EQ(first.size(), 4) << entries[0].toStdString();
    EXPECT_TRUE(first[0].startsWith("VTS_01: 1 file, ")) << first[0].toStdString();
    EXPECT_EQ(first[1], "    Title 1: 0:00:02.000, 2 chapters, subtitles 0x20, 0x21");
    EXPECT_EQ(first[2], "    Title 2: 0:00:04.000, 4 chapters, subtitles 0x20, 0x21");
    EXPECT_EQ(first[3], "    Subtitles: 0x20 en (4:3), 0x21 fr (4:3)");
    EXPECT_TRUE(entries[1].startsWith("VTS_01 menu: 1 file, ")) << entries[1].toStdString();
    EXPECT_TRUE(entries[1].endsWith("\n    Subtitles: none")) << entries[1].toStdString();
    EXPECT_TRUE(entries[2].startsWith("VTS_02: 2 files, ")) << entries[2].toStdString();
    EXPECT_TRUE(entries[2].endsWith("\n    Subtitles: none")) << entries[2].toStdString();
    ASSERT_EQ(dlg.fileCount, 2);
    // The file opened is of title set 2, the entry clicked, and not of the first one in the list.
    EXPECT_EQ(std::string(dlg.filePaths[0]), image + "/VIDEO_TS/VTS_02_1.VOB");
    EXPECT_TRUE(errors.empty());
}
