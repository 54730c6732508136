// "Export..." in the window, on a set authored by ffmpeg, spumux and
// dvdauthor: opened with Ctrl+E, the format, folder and SPUs chosen with
// keys and the mouse, the files written byte for byte as tessera-cli export
// writes them; a second export into the same folder is refused until
// "Overwrite existing files" is ticked.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/authoring.h"
#include "fixtures/test_util.h"
#include "ui/errorbox.h"
#include "ui/exportdlg.h"
#include "ui/scandlg.h"
#include "ui/tesseradlg.h"
#include "ui_test_util.h"

namespace {

// Every file under `folder`, by its path below it, with its bytes.
std::map<std::string, std::vector<uint8_t>> FilesIn(const std::string& folder)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] = test_util::ReadAll(entry.path().string());
    return files;
}

int Cli(const std::string& args, const std::string& vob)
{
    const std::string cmd = std::string(TESSERA_CLI) + " " + args + " '" + vob + "' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Cli(const std::string& args, const std::vector<std::string>& vobs)
{
    std::string cmd = std::string(TESSERA_CLI) + " " + args;
    for (const std::string& vob : vobs) cmd += " '" + vob + "'";
    cmd += " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2)); }

// Opens Export... with Ctrl+E and fills it in: the format `formatIndex`
// steps down the list (keys), the folder typed, the SPUs of `scope` (every
// SPU unless given) and the overwrite box clicked; then Export.
void ExportWith(CTesseraDlg& dlg, int formatIndex, const std::string& folder, bool overwrite, bool* opened,
                CExportDlg::Scope scope = CExportDlg::EVERY_SPU)
{
    ui_test::AnswerNextModal([=](QWidget* w) {
        auto* box = qobject_cast<CExportDlg*>(w);
        ASSERT_NE(box, nullptr);
        *opened = true;
        box->formatBox->setFocus();
        QTest::keyClick(box->formatBox, Qt::Key_Home);
        for (int i = 0; i < formatIndex; ++i) QTest::keyClick(box->formatBox, Qt::Key_Down);
        EXPECT_EQ(box->formatBox->currentIndex(), formatIndex);
        QTest::mouseDClick(box->folderField, Qt::LeftButton);
        box->folderField->selectAll();
        QTest::keyClicks(box->folderField, QString::fromStdString(folder));
        EXPECT_FALSE(box->scopeButtons[CExportDlg::TABLE_ROWS]->isEnabled()) << "the table is hidden";
        Click(box->scopeButtons[scope]);
        EXPECT_TRUE(box->scopeButtons[scope]->isChecked());
        if (overwrite != box->overwriteBox->isChecked()) Click(box->overwriteBox);
        EXPECT_EQ(box->overwriteBox->isChecked(), overwrite);
        Click(box->exportButton);
    });
    QTest::keyClick(&dlg, Qt::Key_E, Qt::ControlModifier);
}

// Closes the box that says what was written, once it is up, after checking
// that it offers the folder.
void CloseExportedBox(int* seen)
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
        box->button(QMessageBox::Close)->click();
    });
    timer->start();
}

// Opens a combo box's list with a click on its arrow and clicks the entry
// `text` in it: false when no list came up or the entry is not in it.
bool PickFromList(CTesseraDlg& dlg, QComboBox* combo, const QString& text)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.subControls = QStyle::SC_All;
    const QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
    QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, {}, combo->mapTo(&dlg, arrow.center()));
    if (!ui_test::WaitFor([&] { return combo->view()->isVisible(); }, 2000)) return false;
    const int row = combo->findText(text);
    if (row < 0) return false;
    QAbstractItemView* list = combo->view();
    const QRect item = list->visualRect(list->model()->index(row, 0));
    // A release right after the list opened only ends the click that opened it.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    return ui_test::WaitFor([&] { return !list->isVisible(); }, 2000);
}

}  // namespace

TEST(ExportWindow, WritesWhatTheCommandLineWritesAndRefusesToOverwrite)
{
    fixtures::AuthoredSet cached;
    std::string why;
    const auto made = fixtures::AuthorTitleSet(fixtures::LetterboxedCaptions(), cached, why);
    if (made == fixtures::AuthoringResult::ToolsMissing) GTEST_SKIP() << why;
    ASSERT_EQ(made, fixtures::AuthoringResult::Ok) << why;
    const std::string dir = test_util::ScratchDir("ui_window_export");
    setenv("APPDATA", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    std::vector<QString> errors;
    CErrorBox::SetPresenter([&errors](const QString& text) { errors.push_back(text); });
    const fixtures::AuthoredSet set = fixtures::CopyAuthoredSet(cached, dir + "/set");
    ASSERT_EQ(set.vobPaths.size(), 1u);
    {
        CTesseraDlg dlg;
        dlg.show();
        dlg.OnDropFiles(set.vobPaths);
        ASSERT_TRUE(ui_test::WaitFor([&] { return dlg.jobRunning.load() == 0 && dlg.windowTitle().contains(" found"); }));
        ASSERT_EQ(dlg.spuCount.load(), 6);

        const struct {
            const char* format;
            int index;
        } formats[] = {{"png", 0}, {"vobsub", 1}, {"bdn", 2}};
        for (const auto& f : formats) {
            SCOPED_TRACE(f.format);
            const std::string windowOut = dir + "/window_" + f.format, cliOut = dir + "/cli_" + f.format;
            bool opened = false;
            int told = 0;
            CloseExportedBox(&told);
            ExportWith(dlg, f.index, windowOut, false, &opened);
            ASSERT_TRUE(ui_test::WaitFor([&] { return opened && told == 1 && dlg.jobRunning.load() == 0; }));
            EXPECT_TRUE(dlg.StatusLine().startsWith("Exported: ")) << dlg.StatusLine().toStdString();
            EXPECT_TRUE(dlg.StatusLine().contains(QString::fromStdString(windowOut)));
            ASSERT_EQ(Cli(std::string("export --format ") + f.format + " --out '" + cliOut + "'", set.vobPaths[0]), 0);
            const auto written = FilesIn(windowOut);
            EXPECT_FALSE(written.empty());
            EXPECT_TRUE(written == FilesIn(cliOut)) << "the window's export and tessera-cli export differ";
        }
        EXPECT_TRUE(errors.empty());

        // Again into the same folder: refused, in the error box, and the
        // files stay as they were; ticked, it replaces them.
        const std::string again = dir + "/window_vobsub";
        const auto before = FilesIn(again);
        for (const auto& [path, bytes] : before) {
            std::filesystem::resize_file(again + "/" + path, 0);
            (void)bytes;
        }
        bool opened = false;
        ExportWith(dlg, 1, again, false, &opened);
        ASSERT_TRUE(ui_test::WaitFor([&] { return opened && dlg.StatusLine().startsWith("Export refused"); }))
            << dlg.StatusLine().toStdString();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].contains("exist already")) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains("VTS_01_T01.idx")) << errors[0].toStdString();
        for (const auto& [path, bytes] : FilesIn(again)) EXPECT_TRUE(bytes.empty()) << path << " was written over";

        int told = 0;
        opened = false;
        CloseExportedBox(&told);
        ExportWith(dlg, 1, again, true, &opened);
        ASSERT_TRUE(ui_test::WaitFor([&] { return opened && told == 1 && dlg.jobRunning.load() == 0; }));
        EXPECT_TRUE(FilesIn(again) == before);
        EXPECT_EQ(errors.size(), 1u);
    }
    CErrorBox::SetPresenter({});
    unsetenv("APPDATA");
    unsetenv("XDG_DATA_HOME");
}

// Two titles that share their first source file: with title 2 chosen in
// the title box (the mouse), the selection's VobSub export is title 2's
// pair alone, as tessera-cli export --title 2 writes it, and so are its SRT
// files; every SPU, with the title still chosen, gives each title its pair.
TEST(ExportWindow, TheChosenTitlesSelectionIsExportedInThatTitleAlone)
{
    fixtures::AuthoringDesc d;
    d.vobFiles = 3;
    d.titles = {{0, 1}, {0, 2}};
    d.streams = 2;
    d.spusPerStream = 3;
    fixtures::AuthoredSet cached;
    std::string why;
    const auto made = fixtures::AuthorTitleSet(d, cached, why);
    if (made == fixtures::AuthoringResult::ToolsMissing) GTEST_SKIP() << why;
    ASSERT_EQ(made, fixtures::AuthoringResult::Ok) << why;
    const std::string dir = test_util::ScratchDir("ui_window_export_title");
    setenv("APPDATA", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    std::vector<QString> errors;
    CErrorBox::SetPresenter([&errors](const QString& text) { errors.push_back(text); });
    const fixtures::AuthoredSet set = fixtures::CopyAuthoredSet(cached, dir + "/set");
    {
        CTesseraDlg dlg;
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        dlg.OnDropFiles(set.vobPaths);
        ASSERT_TRUE(ui_test::WaitFor([&] { return dlg.jobRunning.load() == 0 && dlg.windowTitle().contains(" found"); }));
        ASSERT_EQ(dlg.spuCount.load(), 18);
        ASSERT_TRUE(PickFromList(dlg, dlg.titleCombo, "Title 2 (0:00:08, 4 chapters)"));
        ASSERT_EQ(dlg.ChosenTitle(), 2);

        const struct {
            int formatIndex;  // 1 VobSub, 3 SRT
            CExportDlg::Scope scope;
            const char* folder;
            const char* cli;  // the same export on the command line
            std::vector<std::string> files;
        } cases[] = {
            {1, CExportDlg::SELECTION, "/title2", "--format vobsub --title 2", {"VTS_01_T02.idx", "VTS_01_T02.sub"}},
            {1, CExportDlg::EVERY_SPU, "/every", "--format vobsub",
             {"VTS_01_T01.idx", "VTS_01_T01.sub", "VTS_01_T02.idx", "VTS_01_T02.sub"}},
            {3, CExportDlg::SELECTION, "/srt2", "--format srt --title 2", {"VTS_01_T02.0x20.en.srt", "VTS_01_T02.0x21.en.srt"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.folder);
            const std::string out = dir + c.folder, cliOut = dir + "/cli" + c.folder;
            bool opened = false;
            int told = 0;
            CloseExportedBox(&told);
            ExportWith(dlg, c.formatIndex, out, false, &opened, c.scope);
            ASSERT_TRUE(ui_test::WaitFor([&] { return opened && told == 1 && dlg.jobRunning.load() == 0; }, 60000));
            const auto written = FilesIn(out);
            std::vector<std::string> names;
            for (const auto& [name, bytes] : written) names.push_back(name);
            EXPECT_EQ(names, c.files);
            ASSERT_EQ(Cli(std::string("export ") + c.cli + " --out '" + cliOut + "'", set.vobPaths), 0);
            EXPECT_TRUE(written == FilesIn(cliOut)) << "the window's export and tessera-cli export differ";
        }
        EXPECT_TRUE(errors.empty());
    }
    CErrorBox::SetPresenter({});
    unsetenv("APPDATA");
    unsetenv("XDG_DATA_HOME");
}
