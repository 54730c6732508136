#include "catalog/vobset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(VobSet, OrdersAndRefusesDrops)
{
    struct Case {
        const char* name;
        std::vector<std::string> drop;
        std::vector<std::string> ordered;  // empty: refused
        const char* error;
    } cases[] = {
        {"VOB number order", {"/d/VTS_01_2.VOB", "/d/VTS_01_1.VOB"}, {"/d/VTS_01_1.VOB", "/d/VTS_01_2.VOB"}, ""},
        {"two title sets", {"VTS_01_1.VOB", "VTS_02_1.VOB"}, {}, "All the VOB files must come from the same VTS"},
        {"any case of .vob", {"a/VTS_01_1.vob", "a/VTS_01_2.Vob"}, {"a/VTS_01_1.vob", "a/VTS_01_2.Vob"}, ""},
        {"not a VOB", {"VTS_01_1.VOB", "film.mpg"}, {}, "Error: I can only open VOB files"},
        {"VIDEO_TS first", {"VIDEO_TS.VOB", "VTS_01_1.VOB"}, {}, "All the VOB files must come from the same VTS"},
        {"VIDEO_TS second replaces slot 1", {"VTS_01_1.VOB", "VIDEO_TS.VOB"}, {"VIDEO_TS.VOB"}, ""},
        {"menu VOB 0", {"VTS_01_1.VOB", "VTS_01_0.VOB"}, {"VTS_01_0.VOB", "VTS_01_1.VOB"}, ""},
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
        for (const std::string& p : c.drop) refused += set.Add(p.c_str()) != 0;
        const std::vector<std::string> ordered = refused ? std::vector<std::string>{} : set.Ordered();
        EXPECT_EQ(ordered, c.ordered);
        EXPECT_EQ(set.Error(), c.error);
    }
}

// The names a refusal is about, for a message that names them.
TEST(VobSet, NamesTheFilesItRefuses)
{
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
}

TEST(VobSet, TellsWhichNameALaterOneReplaced)
{
    CVobSet set;
    for (const char* p : {"a/VTS_01_1.VOB", "a/VTS_01_2.VOB", "a/VTS_01_1.VOB", "b/VTS_01_2.VOB"})
        ASSERT_EQ(set.Add(p), 0) << p;
    // The same name again replaces nothing; another file for a slot does.
    ASSERT_EQ(set.Replaced().size(), 1u);
    EXPECT_EQ(set.Replaced()[0].earlier, "a/VTS_01_2.VOB");
    EXPECT_EQ(set.Replaced()[0].later, "b/VTS_01_2.VOB");
    EXPECT_EQ(set.Replaced()[0].slot, 2);
    EXPECT_EQ(set.Ordered(), (std::vector<std::string>{"a/VTS_01_1.VOB", "b/VTS_01_2.VOB"}));

    // A name without numbers takes the slot of its place in the drop.
    CVobSet menu;
    ASSERT_EQ(menu.Add("VTS_01_1.VOB"), 0);
    ASSERT_EQ(menu.Add("VIDEO_TS.VOB"), 0);
    ASSERT_EQ(menu.Replaced().size(), 1u);
    EXPECT_EQ(menu.Replaced()[0].earlier, "VTS_01_1.VOB");
    EXPECT_EQ(menu.Replaced()[0].slot, 1);
}
