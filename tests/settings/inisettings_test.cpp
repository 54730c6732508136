/*
 * Runs the ini settings store against real files in a scratch folder. A test writes an ini file or
 * starts with none, makes a CIniSettings, and registers variables and windows. Registering loads
 * the stored value or the default at once, so the file has to be written first. The store goes
 * back to the registered variables and windows when it writes, so tests change those and then
 * compare the exact file text after WriteAll or WriteEntry. The fake window counts calls, which
 * tells a window left alone from one set to the values it already had.
 */
#include "settings/inisettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures/test_util.h"

namespace {

// Binary mode leaves the line ends as they are, so comparisons see the exact bytes. A file that
// cannot be opened gives an empty text.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A window that records what the settings store does to it.
class CFakeWindow : public CWindowPlacement {
public:
    void GetScreenRect(int& x0, int& y0, int& w0, int& h0) const override
    {
        x0 = x;
        y0 = y;
        w0 = w;
        h0 = h;
    }
    // Counts every call, even one that changes nothing. With moveOnly the size passed in is
    // dropped: "120 80 640 480" gives position 120, 80 and leaves 333 x 444.
    void SetScreenRect(int x0, int y0, int w0, int h0, bool moveOnly) override
    {
        ++moves;
        x = x0;
        y = y0;
        if (!moveOnly) {
            w = w0;
            h = h0;
        }
    }
    void GetClientSize(int& w0, int& h0) const override
    {
        w0 = clientW;
        h0 = clientH;
    }
    // Counted apart from moves, so a test can prove that a size entry never touches the position.
    void SetClientSize(int w0, int h0) override
    {
        ++resizes;
        clientW = w0;
        clientH = h0;
    }
    // The four values differ, so a swapped pair shows up in the written text "11 22 333 444".
    int x = 11, y = 22, w = 333, h = 444;
    int clientW = 300, clientH = 400;
    int moves = 0, resizes = 0;
};

// Points the settings folder at a scratch folder for one test.
class IniSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Named after the running test, so no two tests of this fixture share an ini file.
        dir = test_util::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        setenv("APPDATA", dir.c_str(), 1);
    }
    void TearDown() override { unsetenv("APPDATA"); }

    // Replaces the whole file. The name and the section match CIniSettings("t"), and the temporary
    // stream is closed at the end of the statement, before a test opens the settings.
    void Store(const std::string& text) { std::ofstream(dir + "/t.ini") << "[t]\n" << text; }

    std::string dir;
};

}  // namespace

TEST_F(IniSettingsTest, FolderFollowsAppDataThenXdgThenHome)
{
    // Copied into a string, because the pointer from getenv may not survive the setenv calls
    // below.
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    unsetenv("APPDATA");
    setenv("XDG_CONFIG_HOME", "/x/config", 1);
    setenv("HOME", "/h", 1);
    // HOME is set as well, so this shows that XDG_CONFIG_HOME goes before it.
    EXPECT_EQ(SettingsFolder(), "/x/config");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsFolder(), "/h/.config");
    setenv("APPDATA", "/a", 1);
    EXPECT_EQ(SettingsFolder(), "/a");
    EXPECT_EQ(CIniSettings("name").iniPath, "/a/name.ini");
    // Later tests run in the same process and need the real HOME; TearDown takes care of APPDATA.
    setenv("HOME", home.c_str(), 1);
}

TEST_F(IniSettingsTest, NamedAfterTheExecutableByDefault)
{
    CIniSettings settings;
    // The name comes from the running program, so renaming the test executable breaks this test.
    EXPECT_EQ(settings.sectionName, "settings_test");
    EXPECT_EQ(settings.iniPath, dir + "/settings_test.ini");
    EXPECT_EQ(settings.entryCount, 0);
}

TEST_F(IniSettingsTest, FirstRunWritesEveryKeyInRegistrationOrder)
{
    CIniSettings settings("t");
    CFakeWindow main, scan;
    // Neither the default nor a value stored here, so the 1 below proves that registering assigned
    // it.
    int showVideo = -1;
    settings.RegisterWindowPos(&main, "MainWindowPos", true);
    settings.RegisterWindowPos(&scan, "ScanWindowPos", true);
    settings.RegisterInt(&showVideo, "ShowVideo", 1);
    EXPECT_EQ(main.moves + scan.moves, 0) << "no stored place: the windows stay";
    EXPECT_EQ(showVideo, 1);
    EXPECT_EQ(settings.entryCount, 3);

    // Changed after registering: WriteAll has to fetch the current values, not those seen at
    // registration.
    showVideo = 0;
    scan.x = -7;
    settings.WriteAll();
    EXPECT_EQ(ReadText(dir + "/t.ini"),
              "[t]\n"
              "MainWindowPos=11 22 333 444\n"
              "ScanWindowPos=-7 22 333 444\n"
              "ShowVideo=0\n");

    // The next run reads back what was written.
    CIniSettings again("t");
    int readBack = -1;
    again.RegisterInt(&readBack, "ShowVideo", 1);
    EXPECT_EQ(readBack, 0);
}

TEST_F(IniSettingsTest, StoredRectanglesMoveTheWindowOnlyWhenUsable)
{
    struct Case {
        const char* stored;
        bool moveOnly;
        int moves, x, y, w, h;
    } cases[] = {
        {"120 80 640 480", true, 1, 120, 80, 333, 444},  // position only, own size kept
        {"120 80 640 480", false, 1, 120, 80, 640, 480},
        {"-4 -4 300 120", true, 1, 0, 0, 333, 444},      // off-screen comes back at the edge
        {"120 80 0 480", true, 0, 11, 22, 333, 444},     // width 0: nothing applied
        {"120 80 640 -1", true, 0, 11, 22, 333, 444},
        {"120 80", true, 0, 11, 22, 333, 444},           // missing numbers count as 0
        {"junk", true, 0, 11, 22, 333, 444},
        {"5 x 640 480", true, 0, 11, 22, 333, 444},      // reading stops at the first bad number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // A new file, store and window for each case, as the move happens during registration and
        // must start from 11, 22.
        Store(std::string("Pos=") + c.stored + "\n");
        CIniSettings settings("t");
        CFakeWindow window;
        settings.RegisterWindowPos(&window, "Pos", c.moveOnly);
        EXPECT_EQ(window.moves, c.moves);
        EXPECT_EQ(window.x, c.x);
        EXPECT_EQ(window.y, c.y);
        EXPECT_EQ(window.w, c.w);
        EXPECT_EQ(window.h, c.h);
        EXPECT_EQ(settings.entryCount, 1) << "the entry is kept whether or not it moved";
    }
}

TEST_F(IniSettingsTest, TextsAndClientSizesRoundTrip)
{
    // The spaces around the path are trimmed on reading, the one inside "disc one" stays.
    Store("Folder=  /media/disc one/VIDEO_TS  \nSize=640 480\nBadSize=640 0\n");
    CIniSettings settings("t");
    std::string folder, missing;
    CFakeWindow window, other;
    settings.RegisterString(&folder, "Folder", "");
    settings.RegisterString(&missing, "Missing", "/home");
    settings.RegisterWindowSize(&window, "Size");
    settings.RegisterWindowSize(&other, "BadSize");
    EXPECT_EQ(folder, "/media/disc one/VIDEO_TS");
    EXPECT_EQ(missing, "/home");
    EXPECT_EQ(window.resizes, 1);
    EXPECT_EQ(window.clientW, 640);
    EXPECT_EQ(window.clientH, 480);
    EXPECT_EQ(other.resizes, 0) << "a size of 0 leaves the window as it is";
    EXPECT_EQ(window.moves + other.moves, 0) << "a size entry never moves the window";
    folder = "/srv/dvd";
    window.clientW = 1024;
    window.clientH = 700;
    settings.WriteAll();
    // Keys already in the file keep their lines and order. Missing was registered second but was
    // not in the file, so it goes to the end. BadSize gets the window's own 300 400 in place of
    // the unusable 640 0.
    EXPECT_EQ(ReadText(dir + "/t.ini"), "[t]\nFolder=/srv/dvd\nSize=1024 700\nBadSize=300 400\nMissing=/home\n");
}

TEST_F(IniSettingsTest, WriteEntryChangesOnlyItsKey)
{
    Store("ShowVideo=1\n; note\nOther=x\n");
    CIniSettings settings("t");
    int a = 0, b = 0;
    settings.RegisterInt(&a, "ShowVideo", 5);
    settings.RegisterInt(&b, "Added", 5);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 5);
    a = 0;
    b = 9;
    // The index is the order of registration from 0: ShowVideo is 0, Added is 1.
    settings.WriteEntry(0);
    settings.WriteEntry(7);  // out of range: nothing
    // The new value of b is not written yet, and the note and the unregistered key survive.
    EXPECT_EQ(ReadText(dir + "/t.ini"), "[t]\nShowVideo=0\n; note\nOther=x\n");
    settings.WriteEntry(1);
    EXPECT_EQ(ReadText(dir + "/t.ini"), "[t]\nShowVideo=0\n; note\nOther=x\nAdded=9\n");
}

TEST_F(IniSettingsTest, UnwritableFolderIsSilent)
{
    // Folders cannot be created under /proc, not even by root, so writing fails on every account.
    setenv("APPDATA", "/proc/no-such-folder", 1);
    CIniSettings settings("t");
    int v = 0;
    settings.RegisterInt(&v, "ShowVideo", 1);
    EXPECT_EQ(v, 1);
    settings.WriteAll();  // not reported, and nothing appears
    EXPECT_FALSE(std::filesystem::exists(settings.iniPath));
}
