/*
 * Checks how a drop of VOB files becomes an ordered set or a refusal, in two stages. Adding a path
 * judges its name, its title set, its slot and the count of files, without needing the file on
 * disk; asking for the order then looks at the files themselves. After a refusal the set keeps the
 * reason, the path and the message, which the tests read back. The last test checks the name rule
 * by itself.
 */
#include "catalog/vobset.h"
#include "catalog/vobname.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/test_util.h"

namespace {

// A file that the checks take for a VOB file: one pack, its start code first.
void WritePack(const std::string& path)
{
    // 2048 bytes is one whole pack, the least the checks accept, and 00 00 01 BA is the start code
    // of an MPEG-2 pack. The 0xFF filler carries no meaning.
    std::vector<uint8_t> pack(2048, 0xFF);
    pack[0] = 0, pack[1] = 0, pack[2] = 1, pack[3] = 0xBA;
    test_util::WriteAll(path, pack);
}

}  // namespace

TEST(VobSet, OrdersAndRefusesDrops)
{
    const std::string d = test_util::ScratchDir("vobset_order");
    // VTS_01_1.VOB and VTS_01_1.vob are meant to be two files here, which needs a file system that
    // tells upper from lower case.
    for (const char* n : {"VTS_01_0.VOB", "VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_1.vob", "VTS_01_2.Vob",
                          "VIDEO_TS.VOB", "VTS_02_1.VOB"})
        WritePack(d + "/" + n);
    std::filesystem::create_directories(d + "/other");
    WritePack(d + "/other/VTS_01_1.VOB");
    const std::string a = d + "/VTS_01_1.VOB", b = d + "/VTS_01_2.VOB";
    // Slots run from 0 to 63, so VTS_01_64.VOB is the first number past the end. The same path
    // twice fills its slot once, while another path with the same number is refused. The bare
    // names such as film.mpg are not created in the scratch folder: those refusals come from the
    // name or the count alone.
    struct Case {
        const char* name;
        std::vector<std::string> drop;
        std::vector<std::string> ordered;  // empty: refused
        std::string error;
    } cases[] = {
        {"VOB number order", {b, a}, {a, b}, ""},
        {"the same name twice is one file", {a, b, a}, {a, b}, ""},
        {"two title sets", {a, d + "/VTS_02_1.VOB"}, {}, "All the VOB files must come from the same VTS"},
        {"any case of .vob", {d + "/VTS_01_1.vob", d + "/VTS_01_2.Vob"}, {d + "/VTS_01_1.vob", d + "/VTS_01_2.Vob"}, ""},
        {"not a VOB", {a, "film.mpg"}, {}, "Error: I can only open VOB files: film.mpg"},
        {"VIDEO_TS first", {d + "/VIDEO_TS.VOB", a}, {}, "All the VOB files must come from the same VTS"},
        {"VIDEO_TS second takes the slot of VOB 1",
         {a, d + "/VIDEO_TS.VOB"},
         {},
         "Error: " + a + " and " + d + "/VIDEO_TS.VOB are both VOB 1 of the set"},
        {"two files for VOB 1", {a, d + "/other/VTS_01_1.VOB"}, {}, "Error: " + a + " and " + d +
                                                                     "/other/VTS_01_1.VOB are both VOB 1 of the set"},
        {"menu VOB 0", {a, d + "/VTS_01_0.VOB"}, {d + "/VTS_01_0.VOB", a}, ""},
        {"VOB number beyond 63", {"VTS_01_64.VOB"}, {}, "Error: VTS_01_64.VOB is beyond the 64 VOB files of a title set"},
        {"eleven files",
         {"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB", "VTS_01_4.VOB", "VTS_01_5.VOB", "VTS_01_6.VOB",
          "VTS_01_7.VOB", "VTS_01_8.VOB", "VTS_01_9.VOB", "VTS_01_10.VOB", "VTS_01_11.VOB"},
         {},
         "Error: at most 10 VOB files can be opened at once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVobSet set;
        int refused = 0;
        // Add returns 0 when it takes the path. The loop goes on after a refusal, so the refused
        // file stands last in each drop and the error read below is its own.
        for (const std::string& p : c.drop) refused += set.Add(p.c_str()) != 0;
        const std::vector<std::string> ordered = refused ? std::vector<std::string>{} : set.Ordered();
        EXPECT_EQ(ordered, c.ordered);
        EXPECT_EQ(set.Error(), c.error);
    }
}

// A name is not enough: each file of the set is looked at before anything opens.
TEST(VobSet, RefusesFilesThatAreMissingOrHoldNoPacks)
{
    const std::string d = test_util::ScratchDir("vobset_files");
    const std::string good = d + "/VTS_01_1.VOB";
    WritePack(good);
    auto write = [&](const char* name, std::vector<uint8_t> bytes) {
        const std::string p = d + "/" + name + "/VTS_01_2.VOB";
        std::filesystem::create_directories(d + "/" + name);
        test_util::WriteAll(p, bytes);
        return p;
    };
    const std::string empty = write("empty", {});
    // One byte short of a pack, so the length alone refuses it. The text file below is long enough
    // for two packs and gets as far as the start code check.
    const std::string shortPack = write("short", std::vector<uint8_t>(2047, 0));
    std::vector<uint8_t> text(4096, 'a');  // a text file renamed .VOB
    const std::string notes = write("text", text);
    const std::string folder = d + "/folder/VTS_01_2.VOB";
    std::filesystem::create_directories(folder);
    const std::string missing = d + "/VTS_01_2.VOB";
    struct Case {
        std::string path;
        CVobSet::Refusal why;
        std::string error;
    } cases[] = {
        {missing, CVobSet::REFUSED_MISSING, "Error: cannot find " + missing},
        {folder, CVobSet::REFUSED_NOT_A_FILE, "Error: " + folder + " is not a file"},
        {empty, CVobSet::REFUSED_NO_PACKS, "Error: " + empty + " is not a VOB file: it holds no whole pack"},
        {shortPack, CVobSet::REFUSED_NO_PACKS, "Error: " + shortPack + " is not a VOB file: it holds no whole pack"},
        {notes, CVobSet::REFUSED_NO_PACKS,
         "Error: " + notes + " is not a VOB file: it does not begin with an MPEG-2 pack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CVobSet set;
        ASSERT_EQ(set.Add(good.c_str()), 0);
        ASSERT_EQ(set.Add(c.path.c_str()), 0) << "the name alone is fine";
        // Ordered is what looks at the files, so it has to run before the reason, path and message
        // are read; both calls to Add succeeded and left nothing to report.
        EXPECT_TRUE(set.Ordered().empty());
        EXPECT_EQ(set.Why(), c.why);
        EXPECT_EQ(set.RefusedPath(), c.path);
        EXPECT_EQ(set.Error(), c.error);
    }
}

// The names a refusal is about, for a message that names them.
TEST(VobSet, NamesTheFilesItRefuses)
{
    // None of these paths need exist, because Add goes by the name. The first path taken fixes the
    // title set, and it stays the one reported after a later file is refused.
    CVobSet mixed;
    ASSERT_EQ(mixed.Add("a/VTS_01_1.VOB"), 0);
    ASSERT_EQ(mixed.Add("a/VTS_01_2.VOB"), 0);
    ASSERT_NE(mixed.Add("b/VTS_02_1.VOB"), 0);
    EXPECT_EQ(mixed.Why(), CVobSet::REFUSED_OTHER_TITLE_SET);
    EXPECT_EQ(mixed.TitleSetPath(), "a/VTS_01_1.VOB");
    EXPECT_EQ(mixed.RefusedPath(), "b/VTS_02_1.VOB");

    CVobSet menu;  // a name without numbers sets the title set too
    ASSERT_EQ(menu.Add("VIDEO_TS.VOB"), 0);
    ASSERT_NE(menu.Add("VTS_01_1.VOB"), 0);
    EXPECT_EQ(menu.TitleSetPath(), "VIDEO_TS.VOB");

    CVobSet film;
    ASSERT_EQ(film.Add("VTS_01_1.VOB"), 0);
    EXPECT_EQ(film.Why(), CVobSet::REFUSED_NONE);
    ASSERT_NE(film.Add("film.mpg"), 0);
    EXPECT_EQ(film.Why(), CVobSet::REFUSED_NOT_VOB);
    EXPECT_EQ(film.RefusedPath(), "film.mpg");

    CVobSet twice;
    ASSERT_EQ(twice.Add("a/VTS_01_1.VOB"), 0);
    ASSERT_NE(twice.Add("b/VTS_01_1.VOB"), 0);
    EXPECT_EQ(twice.Why(), CVobSet::REFUSED_SAME_SLOT);
    EXPECT_EQ(twice.RefusedPath(), "b/VTS_01_1.VOB");
}

// The one rule that reads a VOB file's name.
TEST(VobSet, NamesSayDomainTitleSetAndNumber)
{
    // A title set has exactly two digits and is not 00, so VTS_1_0.VOB and VTS_00_1.VOB count as
    // OTHER, with -1 for both numbers. Only the last part of the path is read: in VTS_01_1.VOB/x
    // that is x. The disc menu has no numbers of its own and reports 0 and 0.
    struct Case {
        const char* path;
        VobName::Kind kind;
        int titleSet, vob;
        bool menuDomain;
    } const cases[] = {
        {"VIDEO_TS.VOB", VobName::DISC_MENU, 0, 0, true},
        {"/d/video_ts.vob", VobName::DISC_MENU, 0, 0, true},
        {"/d/VTS_03_0.VOB", VobName::MENU, 3, 0, true},
        {"vts_99_0.VoB", VobName::MENU, 99, 0, true},
        {"VTS_01_1.VOB", VobName::TITLE, 1, 1, false},
        {"VTS_01_10.VOB", VobName::TITLE, 1, 10, false},
        {"VTS_1_0.VOB", VobName::OTHER, -1, -1, false},
        {"VTS_00_1.VOB", VobName::OTHER, -1, -1, false},
        {"XTS_01_0.VOB", VobName::OTHER, -1, -1, false},
        {"film_01_2.VOB", VobName::OTHER, -1, -1, false},
        {"VTS_01_1.VOB.bak", VobName::OTHER, -1, -1, false},
        {"VTS_01_1.VOB/x", VobName::OTHER, -1, -1, false},
    };
    for (const Case& c : cases) {
        const VobName n = VobNameOf(c.path);
        EXPECT_EQ(n.kind, c.kind) << c.path;
        EXPECT_EQ(n.titleSet, c.titleSet) << c.path;
        EXPECT_EQ(n.vob, c.vob) << c.path;
        EXPECT_EQ(n.InMenuDomain(), c.menuDomain) << c.path;
    }
}
