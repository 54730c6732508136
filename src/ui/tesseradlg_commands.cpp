// The window's commands: one table gives each its menu item, its key and
// what it does; the context menu, the keyboard and the About box's list of
// keys are made from it. A new command is one entry and its function.
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <mutex>

#include "spu/subpic.h"
#include "ui/jobresults.h"
#include "ui/opendialog.h"
#include "ui/tesseradlg.h"

namespace {

// The three names group table rows into submenus. contextMenuEvent compares them as text and makes
// one submenu per name, and KeyList puts the name before the command, as in "Go to: First SPU".
constexpr const char* GO_TO_MENU = "Go to";
constexpr const char* MOVE_MENU = "Move current SPU";
constexpr const char* VIEW_MENU = "View";

// The key of an event as the table writes it; the keypad's flag does not count.
QKeySequence KeyOf(const QKeyEvent* event)
{
    // Shift, Ctrl and Alt stay in the sequence, so that "Alt+Left" and "Alt+Shift+Left" remain two
    // different commands.
    return QKeySequence(QKeyCombination(event->modifiers() & ~Qt::KeypadModifier, Qt::Key(event->key())));
}

}  // namespace

// Each row holds submenu, text, key, function, enabled test, checked test and separator flag. A
// null submenu puts the item in the top menu, a null key leaves it out of KeyList and
// RunCommandKey, a null enabled test means it can be used at any time, and a null checked test
// makes a plain item without a tick. Row order is the order of the menu and of the key list. The
// table is static, so the returned pointer stays valid.
const WindowCommand* CTesseraDlg::Commands(int* count)
{
    using D = CTesseraDlg;
    static const WindowCommand table[] = {
        {nullptr, "Open VOB files...", "Ctrl+O", &D::OnOpenFiles, &D::CanOpen, nullptr, false},
        {nullptr, EXPORT_MENU_TEXT, "Ctrl+E", &D::OnExport, &D::CanExport, nullptr, true},
        {nullptr, "Save All Changes", "Ctrl+S", &D::OnSave, &D::CanSave, nullptr, false},
        {nullptr, "Revert to saved", "Ctrl+R", &D::OnRevertCurrent, &D::CanRevert, nullptr, false},
        {nullptr, UNDO_MENU_TEXT, nullptr, &D::OnUndoLastSave, &D::CanUndo, nullptr, false},
        {nullptr, GO_TO_TIME_MENU_TEXT, nullptr, &D::OnGoToTime, &D::HasSelection, nullptr, false},
        {nullptr, FIT_MENU_TEXT, nullptr, &D::OnFitCaptions, &D::CanFit, nullptr, false},
        {nullptr, RECOGNISE_MENU_TEXT, nullptr, &D::OnRecogniseText, &D::CanRecognise, nullptr, true},
        {nullptr, FORCED_MENU_TEXT, nullptr, &D::OnToggleForced, &D::CanEditCurrent, &D::CurrentIsForced, false},
        {nullptr, "Centre horizontally", nullptr, &D::OnCentreHorizontally, &D::CanEditCurrent, nullptr, false},
        {MOVE_MENU, "Up two lines", "Ctrl+Up", &D::OnUpTwo, &D::CanEditCurrent, nullptr, false},
        {MOVE_MENU, "Down two lines", "Ctrl+Down", &D::OnDownTwo, &D::CanEditCurrent, nullptr, false},
        {MOVE_MENU, "Left four columns", "Alt+Left", &D::OnLeftFour, &D::CanEditCurrent, nullptr, false},
        {MOVE_MENU, "Right four columns", "Alt+Right", &D::OnRightFour, &D::CanEditCurrent, nullptr, false},
        {MOVE_MENU, "Left one column", "Alt+Shift+Left", &D::OnLeftOne, &D::CanEditCurrent, nullptr, false},
        {MOVE_MENU, "Right one column", "Alt+Shift+Right", &D::OnRightOne, &D::CanEditCurrent, nullptr, true},
        {GO_TO_MENU, "Previous SPU", "Left", &D::OnPrevious, nullptr, nullptr, false},
        {GO_TO_MENU, "Next SPU", "Right", &D::OnNext, nullptr, nullptr, false},
        {GO_TO_MENU, "First SPU", "Home", &D::OnFirst, nullptr, nullptr, false},
        {GO_TO_MENU, "Last SPU", "End", &D::OnLast, nullptr, nullptr, false},
        {GO_TO_MENU, "Ten SPUs back", "PgUp", &D::OnTenBack, nullptr, nullptr, false},
        {GO_TO_MENU, "Ten SPUs on", "PgDown", &D::OnTenOn, nullptr, nullptr, false},
        {nullptr, "Display size", "Ctrl+1", &D::ToggleDisplaySize, nullptr, &D::AtDisplaySize, false},
        {VIEW_MENU, CAPTION_TABLE_MENU_TEXT, "Ctrl+L", &D::ToggleCaptionTable, nullptr, &D::CaptionTableShown, true},
        {nullptr, ABOUT_MENU_TEXT, "F1", &D::OnAbout, nullptr, nullptr, true},
        {nullptr, QUIT_MENU_TEXT, "Ctrl+Q", &D::OnQuit, nullptr, nullptr, false},
    };
    *count = static_cast<int>(std::size(table));
    return table;
}

// Help text only: RunCommandKey does not read these rows, so adding one here describes a key but
// does not make it work.
const KeyHelp* CTesseraDlg::OtherKeys(int* count)
{
    static const KeyHelp keys[] = {
        {"Up, Down", "in the move slider or field: the current SPU two lines up or down"},
        {"Enter", "in the move, end or duration field: the typed value"},
        {"Esc", "stops a scan"},
        {"F5", "the selection and the colour tables again"},
        {"Double-click", "on the picture: display size and back"},
    };
    *count = static_cast<int>(std::size(keys));
    return keys;
}

// Builds one line per key, with a tab between key and description: first the commands that have a
// key, in table order, then the rows of OtherKeys.
QString CTesseraDlg::KeyList()
{
    QString out;
    int n = 0;
    const WindowCommand* commands = Commands(&n);
    for (int i = 0; i < n; ++i) {
        if (!commands[i].keys) continue;
        // In a menu text '&' marks the access key and is not shown; in this plain list it would
        // appear as a character.
        QString text = QString::fromUtf8(commands[i].text).remove(QLatin1Char('&'));
        if (commands[i].submenu) text = QString::fromUtf8(commands[i].submenu) + QStringLiteral(": ") + text;
        out += QKeySequence(QString::fromUtf8(commands[i].keys)).toString(QKeySequence::NativeText) +
               QStringLiteral("\t") + text + QLatin1Char('\n');
    }
    const KeyHelp* others = OtherKeys(&n);
    for (int i = 0; i < n; ++i)
        out += QString::fromUtf8(others[i].keys) + QStringLiteral("\t") + QString::fromUtf8(others[i].text) +
               QLatin1Char('\n');
    return out;
}

// The menu is built anew at each opening, so ticks and enabled states are those of that moment.
// They are not refreshed while it is open, which is why commands such as NudgeMove test
// CanEditCurrent again when they run. The submenus belong to the local menu and go with it.
void CTesseraDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QHash<QString, QMenu*> submenus;
    int n = 0;
    const WindowCommand* commands = Commands(&n);
    for (int i = 0; i < n; ++i) {
        const WindowCommand& c = commands[i];
        QMenu* into = &menu;
        if (c.submenu) {
            const QString name = QString::fromUtf8(c.submenu);
            // A submenu is made when its first row is met, and that row fixes its place among the
            // top items; later rows with the same name join it wherever they stand in the table.
            if (!submenus.contains(name)) submenus.insert(name, menu.addMenu(name));
            into = submenus.value(name);
        }
        QAction* action = into->addAction(QString::fromUtf8(c.text));
        connect(action, &QAction::triggered, this, [this, run = c.run] { (this->*run)(); });
        if (c.keys) {
            action->setShortcut(QKeySequence(QString::fromUtf8(c.keys)));
            // Shown beside the item; the keys themselves are handled by
            // PreTranslateMessage, whichever control has the focus.
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        if (c.checked) {
            action->setCheckable(true);
            action->setChecked((this->*c.checked)());
        }
        action->setEnabled(!c.enabled || (this->*c.enabled)());
        if (c.separatorAfter) into->addSeparator();
    }
    // A submenu whose items are all disabled is disabled itself.
    for (QMenu* sub : submenus) {
        bool any = false;
        // A separator is an action too, and enabled by default. Without the second test a submenu
        // holding one would stay enabled with all its commands disabled.
        for (QAction* a : sub->actions()) any = any || (a->isEnabled() && !a->isSeparator());
        sub->menuAction()->setEnabled(any);
    }
    menu.exec(event->globalPos());
}

// Returns true when the key belongs to a command, even one that is disabled now and so does not
// run; false means no row has this key. The first matching row wins, so a key given to two rows
// would reach only the upper one.
bool CTesseraDlg::RunCommandKey(QKeyEvent* event)
{
    const QKeySequence key = KeyOf(event);
    int n = 0;
    const WindowCommand* commands = Commands(&n);
    for (int i = 0; i < n; ++i) {
        const WindowCommand& c = commands[i];
        // Both sides are compared as key sequences, not as text, so the table's spelling need only
        // be one that QKeySequence can read.
        if (!c.keys || QKeySequence(QString::fromUtf8(c.keys)) != key) continue;
        if (!c.enabled || (this->*c.enabled)()) (this->*c.run)();
        return true;
    }
    return false;
}

bool CTesseraDlg::Idle() const { return jobRunning.load() == 0; }
bool CTesseraDlg::CanOpen() const { return Idle() && acceptingDrops; }
// The button's own state is the condition, so menu item, key and button agree on whether there is
// something to save; CanRevert does the same with its button.
bool CTesseraDlg::CanSave() const { return Idle() && saveButton->isEnabled(); }
bool CTesseraDlg::CanRevert() const { return Idle() && revertButton->isEnabled(); }
// Offered only when the journal holds a save of this set to take back.
bool CTesseraDlg::CanUndo() const { return Idle() && !readOnly && SavesRecorded() > 0; }
// True only with a current SPU, so code that has passed this test may use currentSpu without a
// null check.
bool CTesseraDlg::CanEditCurrent() const { return Idle() && !readOnly && currentSpu != nullptr; }
// Does not ask for Idle, so going to a time stays possible while a job runs; CanFit adds that
// condition for itself.
bool CTesseraDlg::HasSelection() const { return selectionCount.load(std::memory_order_acquire) > 0; }
bool CTesseraDlg::CanFit() const { return Idle() && !readOnly && HasSelection(); }
// Does not look at readOnly: exporting is open to a set that cannot be edited.
bool CTesseraDlg::CanExport() const { return Idle() && spuCount.load(std::memory_order_acquire) > 0; }
// The menu asks this for its tick even when the item is disabled, so it must cope with no current
// SPU.
bool CTesseraDlg::CurrentIsForced() const { return currentSpu && currentSpu->IsForced(); }

// Signals are blocked so that setting the slider does not also set off its own handlers; the SPU
// is shown by the one call below, even when the position did not change.
void CTesseraDlg::GoTo(int position)
{
    {
        QSignalBlocker block(positionSlider);
        positionSlider->setValue(position);  // the slider keeps it within its range
    }
    // Takes the slider's value, not `position`, which may lie outside the range: with a maximum of
    // 57, ten on from 52 asks for 62 and shows 57.
    ShowSpu(positionSlider->value());
}

void CTesseraDlg::OnFirst() { GoTo(0); }
void CTesseraDlg::OnLast() { GoTo(positionSlider->maximum()); }
void CTesseraDlg::OnTenBack() { GoTo(positionSlider->value() - 10); }
void CTesseraDlg::OnTenOn() { GoTo(positionSlider->value() + 10); }
void CTesseraDlg::OnPrevious() { OnStep(-1); }
void CTesseraDlg::OnNext() { OnStep(1); }
// Positive lines move up and negative ones down; in NudgeRight positive pixels move right.
void CTesseraDlg::OnUpTwo() { NudgeMove(2); }
void CTesseraDlg::OnDownTwo() { NudgeMove(-2); }
void CTesseraDlg::OnLeftFour() { NudgeRight(-4); }
void CTesseraDlg::OnRightFour() { NudgeRight(4); }
void CTesseraDlg::OnLeftOne() { NudgeRight(-1); }
void CTesseraDlg::OnRightOne() { NudgeRight(1); }
void CTesseraDlg::OnAbout() { ShowAbout(); }

void CTesseraDlg::OnQuit() { close(); }

// Move takes the whole offset from the loaded place, not a step, so the step is added to the
// offset already there: at offset 6, two lines down calls Move(4).
void CTesseraDlg::NudgeMove(int lines)
{
    if (!CanEditCurrent()) return;
    currentSpu->Move(currentSpu->moveOffset + lines);
    ShowSpu(positionSlider->value());
}

// The horizontal offset is worked out from the area's left edge: loaded at 100 and now at 108,
// four columns left asks for 108 - 100 - 4 = 4, which is column 104.
void CTesseraDlg::NudgeRight(int pixels)
{
    if (!CanEditCurrent()) return;
    // MoveRight counts from the area as loaded, as Move does.
    currentSpu->MoveRight(currentSpu->sx - currentSpu->origSx + pixels);
    ShowSpu(positionSlider->value());
}

// Decodes the SPU, finds the leftmost and rightmost columns with a visible pixel, and moves the
// area so that these are centred, not the area itself, whose empty margins may be unequal.
void CTesseraDlg::OnCentreHorizontally()
{
    if (!CanEditCurrent()) return;
    CSubpic* spu = currentSpu;
    int first = -1, last = -1;
    {
        // The bitmap is shared by all decoding, so the lock must span both Decode and the scan
        // below; otherwise another decode could replace the pixels between them. The block ends
        // before the move, which needs only `first` and `last`.
        std::unique_lock<std::recursive_mutex> bitmap(IndexBitmapLock(), std::defer_lock);
        if (!LockIndexBitmap(bitmap)) return;  // a worker holds it; the user may try again
        if (spu->Decode() != 0) return;
        // The columns that show: pixels of a code with a contrast above 0
        // (all codes when none has one).
        bool shows[4];
        bool any = false;
        for (int k = 0; k < 4; ++k) any = any || spu->alpha[k] > 0;
        // Needs a second pass, since `any` is known only after all four codes are seen. With
        // contrasts 0, 240, 0, 0 only code 1 counts; with four zeros every code does.
        for (int k = 0; k < 4; ++k) shows[k] = !any || spu->alpha[k] > 0;
        for (int y = 0; y < spu->height; ++y) {
            // Rows lie one after another, one byte per pixel and spu->width bytes per row, with no
            // padding.
            const uint8_t* row = g_indexBitmap + static_cast<size_t>(y) * spu->width;
            for (int x = 0; x < spu->width; ++x) {
                if (!shows[row[x] & 3]) continue;
                if (first < 0 || x < first) first = x;
                if (x > last) last = x;
            }
        }
    }
    if (first < 0) return;  // nothing shows: nothing to centre
    // The middle of the shown columns on the middle of the 720 columns.
    const int wantSx = (MAX_DISPLAY_X - first - last) / 2;
    // Measured from the loaded edge, not the present one, so earlier moves do not add up and a
    // second call asks for the same place.
    spu->MoveRight(wantSx - spu->origSx);
    ShowSpu(positionSlider->value());
}

// Jobs call this from their worker, so the title and status line are changed through RunOnUi. The
// lambda holds its own copy of the result, as callers pass temporaries.
void CTesseraDlg::ShowResult(const JobResult& result)
{
    if (closing.load()) return;
    RunOnUi([this, result] {
        // The count replaces the last job's; the title's own text stays.
        const QString title = windowTitle();
        // A negative length means no count has been added yet, so the whole title is the base.
        // Otherwise the title is cut back to the base first, or counts would pile up job after
        // job. The length fits only the title it was taken from.
        const QString base = titleBaseLength >= 0 ? title.left(titleBaseLength) : title;
        if (!result.titleCount.empty()) {
            titleBaseLength = static_cast<int>(base.size());
            setWindowTitle(base + QString::fromStdString(result.titleCount));
        }
        SetStatusLine(QString::fromStdString(result.status));
    });
}

void CTesseraDlg::SetStatusLine(const QString& text)
{
    QString line = text;
    // With the mark "incomplete", the text "Done" becomes "Done -- incomplete", and an empty text
    // becomes the mark alone.
    if (!incompleteMark.isEmpty()) line += (line.isEmpty() ? QString() : QStringLiteral(" -- ")) + incompleteMark;
    static_cast<QLineEdit*>(Control(IDC_STATUS))->setText(line);
}

// Returns the text with any mark already added; passing it back to SetStatusLine would add the
// mark a second time.
QString CTesseraDlg::StatusLine() const { return static_cast<QLineEdit*>(Control(IDC_STATUS))->text(); }

// Hands the chosen files to OnDropFiles, so dialog and drop share the same checks and the question
// about unsaved changes. Paths are held as the file system's bytes and converted to and from
// QString at the dialog.
void CTesseraDlg::OnOpenFiles()
{
    if (!CanOpen()) return;
    COpenDialog dialog(this, QFile::decodeName(QByteArray::fromStdString(openFolder)));
    dialog.exec();
    // The list decides, not the dialog's return code: an empty one leaves the open set as it is.
    const QStringList chosen = dialog.Chosen();
    if (chosen.isEmpty()) return;
    std::vector<std::string> paths;
    for (const QString& p : chosen) paths.push_back(QFile::encodeName(p).toStdString());
    OnDropFiles(paths);
}
