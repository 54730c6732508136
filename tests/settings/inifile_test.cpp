/*
 * Pins down how CIniFile reads, changes and saves an ini file, with real files in a scratch folder
 * for each test. Reading tests write a fixed sample, load it and compare the typed getters with a
 * table. Writing tests go through Set and Save, then check the raw bytes or load the file into a
 * second object, so that nothing held in memory can hide a bad save. The last two look at what
 * Save leaves on disk, when it succeeds and when it fails.
 */
#include "settings/inifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures/test_util.h"

namespace {

// Binary mode keeps each \r and \n as stored, so the comparisons are exact to the byte. A file
// that cannot be opened gives an empty string, the same as an empty file.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test loads it.
    std::ofstream(path, std::ios::binary) << text;
}

// Two tests share this text: a changed line here needs the same change in the read table and in
// the text expected after Set. MainWindowPos stands only in [Other], to show that a lookup stays
// in its section, and one header ends in \r\n while the other lines end in \n.
const char* const SAMPLE =
    "; kept as it is\n"
    "[Other]\n"
    "MainWindowPos=1 2 3 4\n"
    "\n"
    "[tessera]\r\n"
    "  ShowVideo  =  0  \n"
    "Quoted=\"a b \"\n"
    "Negative=-4\n"
    "Junk=abc\n"
    "Trailing=7x\n"
    "Huge=99999999999\n"
    "Empty=\n"
    "\n"
    "[Last]\n"
    "k=v\n";

}  // namespace

TEST(IniFile, ReadsLikeThePrivateProfileFunctions)
{
    std::string dir = test_util::ScratchDir("inifile_read");
    WriteText(dir + "/t.ini", SAMPLE);
    CIniFile file;
    file.Load(dir + "/t.ini");

    struct Case {
        const char* section;
        const char* key;
        int expectedInt;
        const char* expectedText;
    } cases[] = {
        {"tessera", "ShowVideo", 0, "0"},
        {"TESSERA", "showvideo", 0, "0"},  // names match without regard to case
        {"tessera", "Quoted", 0, "a b "},  // quotes go, the blank inside stays
        {"tessera", "Negative", -4, "-4"},
        {"tessera", "Junk", 0, "abc"},
        {"tessera", "Trailing", 7, "7x"},
        {"tessera", "Huge", 0, "99999999999"},
        {"tessera", "Empty", 0, ""},
        {"tessera", "MainWindowPos", 42, "dflt"},  // only in another section
        {"Other", "MainWindowPos", 1, "1 2 3 4"},
        {"Missing", "ShowVideo", 42, "dflt"},
        {"Last", "k", 0, "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // The default 42 tells an absent key from one without a usable number: Missing/ShowVideo
        // gives 42, while Junk, Empty and the overflowing Huge are present and give 0.
        EXPECT_EQ(file.GetInt(c.section, c.key, 42), c.expectedInt);
        EXPECT_EQ(file.GetString(c.section, c.key, "dflt", 260), c.expectedText);
    }
}

TEST(IniFile, MissingFileGivesDefaultsAndStringsAreCutToTheBuffer)
{
    std::string dir = test_util::ScratchDir("inifile_missing");
    CIniFile file;
    file.Load(dir + "/absent.ini");
    EXPECT_TRUE(file.Lines().empty());
    EXPECT_EQ(file.GetInt("s", "k", 1), 1);
    EXPECT_EQ(file.GetString("s", "k", "0 0 0 0", 260), "0 0 0 0");

    // The size counts a terminating null as a C buffer would: of 400 characters, 260 leaves 259
    // and 4 leaves 3.
    file.Set("s", "long", std::string(400, 'x'));
    EXPECT_EQ(file.GetString("s", "long", "", 260).size(), 259u);
    EXPECT_EQ(file.GetString("s", "long", "", 4), "xxx");
}

TEST(IniFile, SetKeepsEverythingElseAndAddsWhereTheSectionEnds)
{
    std::string dir = test_util::ScratchDir("inifile_set");
    std::string path = dir + "/t.ini";
    WriteText(path, SAMPLE);
    CIniFile file;
    file.Load(path);
    file.Set("Tessera", "ShowVideo", "1");  // replaced in place, any case of the section
    file.Set("tessera", "New", "5");         // after the section's last line, before the blank
    file.Set("Fresh", "a", "b");             // a new section at the end
    ASSERT_TRUE(file.Save(path));

    // The rewritten line loses its blanks, and the \r after [tessera] is gone as well. A blank
    // line is put before [Fresh] because the text ended in k=v.
    EXPECT_EQ(ReadText(path),
              "; kept as it is\n"
              "[Other]\n"
              "MainWindowPos=1 2 3 4\n"
              "\n"
              "[tessera]\n"
              "ShowVideo=1\n"
              "Quoted=\"a b \"\n"
              "Negative=-4\n"
              "Junk=abc\n"
              "Trailing=7x\n"
              "Huge=99999999999\n"
              "Empty=\n"
              "New=5\n"
              "\n"
              "[Last]\n"
              "k=v\n"
              "\n"
              "[Fresh]\n"
              "a=b\n");
}

// A folder name may begin or end with blanks or stand in quotes: each value
// reads back as it was set, after a save and a load as well; a line break
// cannot stand in a line, and such a value is refused with nothing changed.
TEST(IniFile, EveryValueSetReadsBackAsItWasSet)
{
    const std::string path = test_util::ScratchDir("inifile_values") + "/t.ini";
    const struct {
        std::string value, line;
    } cases[] = {
        {"/home/a/films", "OpenFolder=/home/a/films"},
        {" /home/a/lead", "OpenFolder=\" /home/a/lead\""},
        {"/home/a/trail ", "OpenFolder=\"/home/a/trail \""},
        {"\"quoted\"", "OpenFolder=\"\"quoted\"\""},
        {"'single'", "OpenFolder=\"'single'\""},
        {"\"half", "OpenFolder=\"half"},
        {"tab\t", "OpenFolder=\"tab\t\""},
        {"ends\r", "OpenFolder=\"ends\r\""},
        {"", "OpenFolder="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CIniFile file;
        ASSERT_TRUE(file.Set("tessera", "OpenFolder", c.value));
        // The object starts empty, so the key just set is on the last line. Quotes are added where
        // reading would otherwise strip something: outer blanks, tabs, a \r or a matching pair of
        // quotes. A lone opening quote, as in "half, needs none.
        EXPECT_EQ(file.Lines().back(), c.line);
        EXPECT_EQ(file.Find("tessera", "OpenFolder"), c.value);
        ASSERT_TRUE(file.Save(path));
        CIniFile again;
        again.Load(path);
        EXPECT_EQ(again.Find("tessera", "OpenFolder"), c.value);
    }
    CIniFile file;
    ASSERT_TRUE(file.Set("tessera", "OpenFolder", "/home/a"));
    // Plain auto makes a copy, so the later comparison is with the state before the refused calls.
    const auto lines = file.Lines();
    // Written as it is, this value would add a ShowVideo key on a line of its own, and the next
    // one would open a section [b].
    EXPECT_FALSE(file.Set("tessera", "OpenFolder", "/home/a\nShowVideo=0"));
    EXPECT_FALSE(file.Set("tessera", "Other", "x\n[b]"));
    EXPECT_EQ(file.Lines(), lines);
}

TEST(IniFile, SaveCreatesTheFolderAndLeavesNoTemporaryFile)
{
    namespace fs = std::filesystem;
    std::string dir = test_util::ScratchDir("inifile_save");
    std::string path = dir + "/sub/folder/t.ini";
    CIniFile file;
    file.Set("s", "k", "1");
    ASSERT_TRUE(file.Save(path));
    EXPECT_EQ(ReadText(path), "[s]\nk=1\n");

    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir + "/sub/folder")) {
        ++entries;
        EXPECT_EQ(e.path().filename(), "t.ini");
    }
    EXPECT_EQ(entries, 1);

    struct stat st;
    // The assertion must stop the test here, since st is uninitialised if stat fails.
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // A file made with owner-only rights, as mkstemp does, and then renamed into place would fail
    // this.
    EXPECT_TRUE(st.st_mode & S_IRGRP) << "the ini file is not private";
}

TEST(IniFile, FailedSaveKeepsTheOldFile)
{
    std::string dir = test_util::ScratchDir("inifile_fail");
    // The target is a folder: the rename fails, and nothing is left behind.
    std::string path = dir + "/t.ini";
    std::filesystem::create_directory(path);
    CIniFile file;
    file.Set("s", "k", "1");
    EXPECT_FALSE(file.Save(path));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    // The one entry is the folder t.ini itself; a temporary file left beside it would make two.
    EXPECT_EQ(entries, 1);
}
