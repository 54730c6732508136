// The film's picture found in the film: rows of luma planes (grain, dark
// scenes, stray lines, black), then sets authored by ffmpeg, spumux and
// dvdauthor with bars drawn by ffmpeg's pad filter and a fade to black.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fixtures/authoring.h"
#include "video/letterboxfinder.h"
#include "video/previewfiles.h"

namespace {

struct Plane {
    int w = 720, h = 576;
    std::vector<uint8_t> luma = std::vector<uint8_t>(static_cast<size_t>(720) * 576, 16);
    void Rows(int from, int to, int value)
    {
        for (int y = from; y <= to; ++y)
            for (int x = 0; x < w; ++x) luma[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(value);
    }
};

TEST(LetterboxFinder, RowsOfOnePicture)
{
    std::mt19937 random(7);
    struct Case {
        const char* name;
        void (*draw)(Plane&, std::mt19937&);
        bool found;
        int first, last;
    } cases[] = {
        {"bars", [](Plane& p, std::mt19937&) { p.Rows(70, 505, 120); }, true, 70, 505},
        {"no bars", [](Plane& p, std::mt19937&) { p.Rows(0, 575, 90); }, true, 0, 575},
        // Grain of +-12 on the bars' black (16) and a dim picture (luma 30).
        {"grain and a dim picture",
         [](Plane& p, std::mt19937& r) {
             p.Rows(70, 505, 30);
             std::uniform_int_distribution<int> noise(-12, 12);
             for (int y = 0; y < p.h; ++y)
                 if (y < 70 || y > 505)
                     for (int x = 0; x < p.w; ++x) p.luma[static_cast<size_t>(y) * p.w + x] = static_cast<uint8_t>(16 + noise(r));
         },
         true, 70, 505},
        // A dark scene: only its middle rows are lit; the picture seems smaller.
        {"dark scene", [](Plane& p, std::mt19937&) { p.Rows(200, 350, 60); }, true, 200, 350},
        // A line of data at the top and a scratch in the lower bar are no picture.
        {"stray lines",
         [](Plane& p, std::mt19937&) {
             p.Rows(70, 505, 120);
             p.Rows(0, 1, 200);
             p.Rows(540, 542, 235);
         },
         true, 70, 505},
        {"black", [](Plane&, std::mt19937&) {}, false, 0, 0},
        {"black at the threshold", [](Plane& p, std::mt19937&) { p.Rows(0, 575, CLetterboxFinder::BLACK_LUMA); }, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plane p;
        c.draw(p, random);
        int first = -1, last = -1;
        ASSERT_EQ(CLetterboxFinder::RowsOf(p.luma.data(), p.w, p.w, p.h, first, last), c.found);
        if (!c.found) continue;
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

// The pictures vote: the rows most of them agree on win, whatever a few
// pictures with a card in a bar or a dark scene show; the others are named.
TEST(LetterboxFinder, TheRowsMostPicturesAgreeOnDecide)
{
    using Seen = CLetterboxFinder::Seen;
    auto many = [](int n, int first, int last, int64_t pack = 0) { return std::vector<Seen>(n, Seen{pack, first, last}); };
    auto join = [](std::vector<std::vector<Seen>> parts) {
        std::vector<Seen> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char* name;
        std::vector<Seen> seen;
        int first, last, agreed;
        std::vector<int64_t> disagreedPacks;
    } cases[] = {
        {"all agree", many(24, 70, 505), 70, 505, 24, {}},
        // A card in the top bar of 3 of 24 pictures widens no picture.
        {"a card in a bar", join({many(10, 74, 501, 1), many(3, 22, 501, 2), many(11, 74, 501, 3)}), 74, 501, 21,
         {2, 2, 2}},
        // Dark scenes seem smaller; 5 of them do not outvote 19.
        {"dark scenes", join({many(5, 200, 350, 7), many(19, 70, 505, 8)}), 70, 505, 19, {7, 7, 7, 7, 7}},
        // Rows within 2 of one another agree and widen the picture to them all.
        {"within 2 rows", {{1, 70, 505}, {2, 71, 504}, {3, 72, 503}, {4, 68, 506}, {5, 70, 507}}, 68, 507, 5, {}},
        {"3 rows off", {{1, 70, 505}, {2, 70, 505}, {3, 73, 505}}, 70, 505, 2, {3}},
        // A tie: the larger picture (a dark scene only makes it smaller).
        {"a tie", {{1, 200, 350}, {2, 70, 505}}, 70, 505, 1, {1}},
        {"nothing", {}, 0, -1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLetterboxFinder::Result r;
        r.disagreed = {{99, 1, 2}};
        CLetterboxFinder::Decide(c.seen, r);
        EXPECT_EQ(r.firstRow, c.first);
        EXPECT_EQ(r.lastRow, c.last);
        EXPECT_EQ(r.agreed, c.agreed);
        std::vector<int64_t> packs;
        for (const Seen& s : r.disagreed) packs.push_back(s.pack);
        EXPECT_EQ(packs, c.disagreedPacks);
        EXPECT_EQ(r.agreed + static_cast<int>(r.disagreed.size()), static_cast<int>(c.seen.size()));
    }
}

TEST(LetterboxFinder, FindsTheBarsDrawnInAuthoredSets)
{
    struct Case {
        const char* name;
        bool ntsc, wide;
        int first, last;
        bool card;  // a white card in the top bar during the film's first second
    } cases[] = {
        // 2.35:1 in a 16:9 PAL frame: bars of 70 rows.
        {"PAL 16:9, 2.35", false, true, 70, 505, false},
        // 1.85:1 in a 4:3 NTSC frame: bars of 67 rows, drawn at even rows.
        {"NTSC 4:3, 1.85", true, false, 66, 413, false},
        {"PAL 4:3, no bars", false, false, 0, 575, false},
        {"PAL 16:9, 2.39, a card in the top bar", false, true, 74, 501, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::AuthoredSet set;
        std::string why;
        fixtures::AuthoringDesc desc = fixtures::LetterboxedFilm(c.ntsc, c.wide, c.first, c.last);
        if (c.card) desc.videoFilter += ",drawbox=x=160:y=22:w=400:h=40:color=white:t=fill:enable=between(t\\,0.2\\,1.4)";
        const auto made = fixtures::AuthorTitleSet(desc, set, why);
        if (made == fixtures::AuthoringResult::ToolsMissing) GTEST_SKIP() << why;
        ASSERT_EQ(made, fixtures::AuthoringResult::Ok) << why;
        CPreviewFiles files;
        ASSERT_EQ(files.OpenAll(set.vobPaths), 0);
        CLetterboxFinder finder;
        int calls = 0;
        const CLetterboxFinder::Result r =
            finder.Find(files, CLetterboxFinder::DEFAULT_PICTURES, c.ntsc ? 480 : 576, [&](int k, int n) {
                EXPECT_EQ(k, calls++);
                EXPECT_EQ(n, CLetterboxFinder::DEFAULT_PICTURES);
                return true;
            });
        EXPECT_EQ(calls, CLetterboxFinder::DEFAULT_PICTURES);
        // Near the end of a short film no intra picture follows the last place.
        EXPECT_GE(r.decoded, CLetterboxFinder::DEFAULT_PICTURES - 2);
        EXPECT_NEAR(r.firstRow, c.first, CLetterboxFinder::AGREE_ROWS);
        EXPECT_NEAR(r.lastRow, c.last, CLetterboxFinder::AGREE_ROWS);
        // The black pictures of the fade do not count.
        EXPECT_LT(r.used, r.decoded);
        EXPECT_GT(r.agreed, r.used / 2);
        EXPECT_EQ(r.agreed + static_cast<int>(r.disagreed.size()), r.used);
        if (!c.card) continue;
        // The pictures with the card are named, with their rows and place.
        int carded = 0;
        for (const CLetterboxFinder::Seen& s : r.disagreed) {
            if (std::abs(s.firstRow - 22) > CLetterboxFinder::AGREE_ROWS) continue;
            ++carded;
            EXPECT_LT(s.pack, files.TotalPacks() / 3);
        }
        EXPECT_GE(carded, 2);
    }
}

TEST(LetterboxFinder, StopsWhenAskedAndFindsNothingWithoutFiles)
{
    fixtures::AuthoredSet set;
    std::string why;
    const auto made = fixtures::AuthorTitleSet(fixtures::LetterboxedFilm(false, true, 70, 505), set, why);
    if (made == fixtures::AuthoringResult::ToolsMissing) GTEST_SKIP() << why;
    ASSERT_EQ(made, fixtures::AuthoringResult::Ok) << why;
    CPreviewFiles files;
    ASSERT_EQ(files.OpenAll(set.vobPaths), 0);
    CLetterboxFinder finder;
    const CLetterboxFinder::Result r = finder.Find(files, 24, 576, [](int k, int) { return k < 3; });
    EXPECT_EQ(r.decoded, 3);

    CPreviewFiles none;
    EXPECT_EQ(none.OpenAll({set.vobPaths[0] + ".missing"}), -1);
    EXPECT_EQ(finder.Find(none, 24, 576).decoded, 0);
}

}  // namespace
