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

TEST(LetterboxFinder, FindsTheBarsDrawnInAuthoredSets)
{
    struct Case {
        const char* name;
        bool ntsc, wide;
        int first, last;
    } cases[] = {
        // 2.35:1 in a 16:9 PAL frame: bars of 70 rows.
        {"PAL 16:9, 2.35", false, true, 70, 505},
        // 1.85:1 in a 4:3 NTSC frame: bars of 67 rows, drawn at even rows.
        {"NTSC 4:3, 1.85", true, false, 66, 413},
        {"PAL 4:3, no bars", false, false, 0, 575},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::AuthoredSet set;
        std::string why;
        const auto made = fixtures::AuthorTitleSet(fixtures::LetterboxedFilm(c.ntsc, c.wide, c.first, c.last), set, why);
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
        EXPECT_LE(r.agreed, r.used);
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
