// Captions fitted into the picture or into the bars: the plans, the ratio's
// rows, and plans made and applied over SPUs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "spu/captionfit.h"
#include "spu_helpers.h"

using namespace spu_test;

namespace {

struct VideoLines {
    explicit VideoLines(int lines) : saved(g_videoLines.load()) { g_videoLines = lines; }
    ~VideoLines() { g_videoLines = saved; }
    int saved;
};

FitRules Rules(int first, int last, bool outside = false, bool align = false, int margin = 0)
{
    FitRules r;
    r.firstRow = first;
    r.lastRow = last;
    r.frameLines = 576;
    r.outside = outside;
    r.align = align;
    r.margin = margin;
    return r;
}

}  // namespace

// PAL, the picture of a 2.35:1 film in a 16:9 frame: rows 70-505 (bars of
// 70 rows), the frame's middle row 288.
TEST(CaptionFit, PlansEachCaptionByItsPlace)
{
    const FitRules inside = Rules(70, 505), outside = Rules(70, 505, true);
    struct Case {
        const char* name;
        FitRules rules;
        int first, last;
        int offset, down, up;  // the move made already, and Move's bounds
        FitPlace place;
        FitResult result;
        int after;  // first visible row after
        bool taller, clamped;
    } cases[] = {
        {"bottom across the edge", inside, 480, 520, 0, -600, 600, FitPlace::Bottom, FitResult::Moved, 464, false, false},
        {"bottom in the bar", inside, 520, 560, 0, -600, 600, FitPlace::Bottom, FitResult::Moved, 464, false, false},
        {"bottom inside", inside, 400, 440, 0, -600, 600, FitPlace::Bottom, FitResult::Kept, 400, false, false},
        {"bottom on the last row", inside, 465, 505, 0, -600, 600, FitPlace::Bottom, FitResult::Kept, 465, false, false},
        {"top across the edge", inside, 50, 90, 0, -600, 600, FitPlace::Top, FitResult::Moved, 70, false, false},
        // 19 lines would put it on row 70; even moves take 20, so it ends inside.
        {"top, odd distance", inside, 51, 91, 0, -600, 600, FitPlace::Top, FitResult::Moved, 71, false, false},
        {"top in the bar", inside, 10, 40, 0, -600, 600, FitPlace::Top, FitResult::Moved, 70, false, false},
        {"across the middle", inside, 270, 300, 0, -600, 600, FitPlace::Middle, FitResult::Middle, 270, false, false},
        {"on the middle row", inside, 288, 300, 0, -600, 600, FitPlace::Bottom, FitResult::Kept, 288, false, false},
        {"ends above the middle row", inside, 250, 287, 0, -600, 600, FitPlace::Top, FitResult::Kept, 250, false, false},
        // Taller than a picture of rows 250-330: its bottom goes to row 330.
        {"taller than the picture", Rules(250, 330), 300, 401, 0, -600, 600, FitPlace::Bottom, FitResult::Moved, 228,
         true, false},
        {"margin", Rules(70, 505, false, false, 10), 480, 520, 0, -600, 600, FitPlace::Bottom, FitResult::Moved, 454,
         false, false},
        {"align bottom", Rules(70, 505, false, true), 400, 440, 0, -600, 600, FitPlace::Bottom, FitResult::Moved, 464,
         false, false},
        {"align top", Rules(70, 505, false, true), 100, 130, 0, -600, 600, FitPlace::Top, FitResult::Moved, 70, false,
         false},
        {"align, there already", Rules(70, 505, false, true), 464, 504, 0, -600, 600, FitPlace::Bottom, FitResult::Kept,
         464, false, false},
        {"align, margin", Rules(70, 505, false, true, 20), 400, 440, 0, -600, 600, FitPlace::Bottom, FitResult::Moved,
         444, false, false},
        {"outside, bottom into its bar", outside, 450, 490, 0, -600, 600, FitPlace::Bottom, FitResult::Moved, 506, false,
         false},
        {"outside, bottom in its bar", outside, 520, 560, 0, -600, 600, FitPlace::Bottom, FitResult::Kept, 520, false,
         false},
        {"outside, top into its bar", outside, 100, 130, 0, -600, 600, FitPlace::Top, FitResult::Moved, 38, false, false},
        // 81 rows in a bar of 70: its bottom goes to the frame's edge (574,
        // as 575 would take an odd move).
        {"outside, taller than its bar", outside, 400, 480, 0, -600, 600, FitPlace::Bottom, FitResult::Moved, 494, true,
         false},
        {"outside, margin", Rules(70, 505, true, false, 16), 500, 570, 0, -600, 600, FitPlace::Bottom, FitResult::Moved,
         488, true, false},
        {"outside, align", Rules(70, 505, true, true), 520, 540, 0, -600, 600, FitPlace::Bottom, FitResult::Moved, 554,
         false, false},
        // Move's bounds: 20 lines up at most.
        {"clamped", inside, 520, 560, 0, -600, 20, FitPlace::Bottom, FitResult::Moved, 500, false, true},
        // Moved 10 lines up already: the plan is absolute, 10 + 56.
        {"moved before", inside, 520, 560, 10, -600, 600, FitPlace::Bottom, FitResult::Moved, 464, false, false},
        {"no bars", Rules(0, 575), 500, 560, 0, -600, 600, FitPlace::Bottom, FitResult::Kept, 500, false, false},
        // A picture wholly in the lower half: a top caption moved into it
        // becomes a bottom one; aligned, that side wants it at the bottom
        // edge, so the move is refused. Not aligned it stays where it lands.
        {"aligned across the middle", Rules(384, 448, false, true), 100, 130, 0, -600, 600, FitPlace::Top,
         FitResult::Refused, 100, false, false},
        {"moved across the middle", Rules(384, 448), 100, 130, 0, -600, 600, FitPlace::Top, FitResult::Moved, 384,
         false, false},
        // A margin of half the picture: a 10-row caption taller than the
        // 2-row target would go to its top edge, row 288, in the lower half.
        {"taller, across the middle", Rules(0, 575, false, false, 287), 0, 9, 0, -600, 600, FitPlace::Top,
         FitResult::Refused, 0, false, false},
        // Rules that cannot be followed move nothing.
        {"outside, no bars", Rules(0, 575, true), 500, 560, 0, -600, 600, FitPlace::Bottom, FitResult::Refused, 500,
         false, false},
        {"outside, margin past the bar", Rules(70, 505, true, false, 80), 500, 560, 0, -600, 600, FitPlace::Bottom,
         FitResult::Refused, 500, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FitPlan plan = CCaptionFit(c.rules).PlanRows(c.first, c.last, c.offset, c.down, c.up);
        EXPECT_EQ(plan.place, c.place);
        EXPECT_EQ(plan.result, c.result);
        EXPECT_EQ(plan.before[0], c.first);
        EXPECT_EQ(plan.before[1], c.last);
        EXPECT_EQ(plan.after[0], c.after);
        EXPECT_EQ(plan.after[1] - plan.after[0], c.last - c.first);
        EXPECT_EQ(plan.lines, c.first - c.after);
        EXPECT_EQ(plan.offset, c.offset + plan.lines);
        EXPECT_EQ(plan.lines % 2, 0);
        EXPECT_EQ(plan.taller, c.taller);
        EXPECT_EQ(plan.clamped, c.clamped);
        if (plan.result != FitResult::Moved || plan.taller || plan.clamped) continue;
        // Moved whole into its target, never outside it.
        int t1 = 0, t2 = 0;
        CCaptionFit(c.rules).Target(plan.place, t1, t2);
        EXPECT_GE(plan.after[0], t1);
        EXPECT_LE(plan.after[1], t2);
    }
}

// Rules that would put captions on the frame's edge or across the middle
// are refused with the reason; the title-safe margin is 5 % of the frame.
TEST(CaptionFit, ChecksTheRules)
{
    struct Case {
        FitRules rules;
        const char* why;  // nullptr: the rules hold
    } cases[] = {
        {Rules(70, 505), nullptr},
        {Rules(70, 505, false, false, 217), nullptr},
        {Rules(70, 505, false, false, 218), "the margin of 218 lines leaves no row of the picture (rows 70-505)"},
        {Rules(70, 505, false, false, 2147483647), "the margin of 2147483647 lines leaves no row of the picture (rows 70-505)"},
        {Rules(70, 505, false, false, -1), "the margin must be 0 lines or more"},
        {Rules(300, 200), "the picture's rows must lie within 0-575, the first before the last"},
        {Rules(-1, 200), "the picture's rows must lie within 0-575, the first before the last"},
        {Rules(0, 576), "the picture's rows must lie within 0-575, the first before the last"},
        {Rules(70, 505, true), nullptr},
        {Rules(70, 505, true, false, 69), nullptr},
        {Rules(0, 575, true), "the picture (rows 0-575) fills the frame: there is no bar to move captions into"},
        {Rules(0, 505, true),
         "there is no bar above the picture (rows 0-505): its top captions would have nowhere to go"},
        {Rules(70, 575, true),
         "there is no bar below the picture (rows 70-575): its bottom captions would have nowhere to go"},
        {Rules(70, 505, true, false, 70), "the bar above the picture (rows 0-69) lies wholly within the margin of 70 lines"},
        {Rules(100, 505, true, false, 70),
         "the bar below the picture (rows 506-575) lies wholly within the margin of 70 lines"},
        // A 1.85 film in a 16:9 frame leaves bars of 11 rows: all overscan.
        {Rules(11, 564, true, false, CCaptionFit::SafeMargin(576)),
         "the bar above the picture (rows 0-10) lies wholly within the margin of 29 lines"},
        {Rules(384, 448, true, false, 298),
         "the bar below the picture (rows 449-575) lies wholly within the margin of 298 lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rules.firstRow << "-" << c.rules.lastRow << " outside " << c.rules.outside
                                        << " margin " << c.rules.margin);
        std::string why;
        const CCaptionFit fit(c.rules);
        EXPECT_EQ(fit.Check(why), c.why == nullptr);
        if (c.why) {
            EXPECT_EQ(why, c.why);
        }
    }
    EXPECT_EQ(CCaptionFit::SafeMargin(576), 29);
    EXPECT_EQ(CCaptionFit::SafeMargin(480), 24);
}

// Whatever the rules and the caption, a second fit with the same rules moves
// nothing: every caption keeps its side or ends where its new side leaves it.
// Under rules that cannot be followed nothing moves at all.
TEST(CaptionFit, ASecondFitMovesNothing)
{
    std::mt19937 random(21);
    auto pick = [&random](int a, int b) { return std::uniform_int_distribution<int>(a, b)(random); };
    int moved = 0, refused = 0, crossed = 0;
    for (int n = 0; n < 200000; ++n) {
        FitRules r;
        r.frameLines = pick(0, 1) ? 576 : 480;
        r.firstRow = pick(-2, r.frameLines);
        r.lastRow = pick(-2, r.frameLines + 1);
        if (pick(0, 3) == 0) r.lastRow = r.frameLines - 1 - r.firstRow;  // centred
        r.outside = pick(0, 1);
        r.align = pick(0, 1);
        r.margin = pick(0, 3) == 0 ? pick(-1, r.frameLines) : pick(0, 40);
        const int first = pick(0, r.frameLines - 1);
        const int last = std::min(r.frameLines - 1, first + pick(0, pick(0, 1) ? 60 : r.frameLines));
        // Move's bounds are even and absolute; now and then none fits.
        const int offset = 2 * pick(-150, 150);
        int down = 2 * pick(-300, 0), up = 2 * pick(0, 300);
        if (pick(0, 20) == 0) std::swap(down, up);
        // Said only when a case fails: 200,000 messages would cost more than the plans.
        auto said = [&] {
            return testing::Message() << "rules " << r.firstRow << "-" << r.lastRow << " of " << r.frameLines
                                      << " outside " << r.outside << " align " << r.align << " margin " << r.margin
                                      << "; rows " << first << "-" << last << " offset " << offset << " in " << down
                                      << ".." << up;
        };
        const CCaptionFit fit(r);
        std::string why;
        const FitPlan once = fit.PlanRows(first, last, offset, down, up);
        if (!fit.Check(why)) {
            ASSERT_TRUE(once.result == FitResult::Refused && once.offset == offset && once.lines == 0) << said();
            ++refused;
            continue;
        }
        crossed += once.crosses;
        moved += once.result == FitResult::Moved;
        const bool movedRight = once.result == FitResult::Moved
                                    ? once.lines % 2 == 0 && (down > up || (once.offset >= down && once.offset <= up))
                                    : once.lines == 0 && once.offset == offset;
        ASSERT_TRUE(movedRight && once.offset == offset + once.lines && once.after[0] == first - once.lines &&
                    once.after[1] == last - once.lines)
            << said();
        const FitPlan twice = fit.PlanRows(once.after[0], once.after[1], once.offset, down, up);
        ASSERT_TRUE(twice.result != FitResult::Moved && twice.offset == once.offset)
            << said() << ": moved again by " << twice.lines << " lines, first by " << once.lines;
    }
    // The cases reach every way out.
    EXPECT_GT(moved, 10000);
    EXPECT_GT(refused, 10000);
    EXPECT_GT(crossed, 10);
}

TEST(CaptionFit, RowsFromTheRatio)
{
    struct Case {
        const char* text;
        int aspectCode, lines;
        bool ok;
        int first, last;
    } cases[] = {
        {"2.35", 3, 576, true, 70, 505},  {"2.39", 3, 576, true, 74, 501},  {"2.40", 3, 576, true, 75, 500},
        {"21:9", 3, 576, true, 69, 506},  {"64:27", 3, 576, true, 72, 503}, {"1.85", 2, 480, true, 67, 412},
        {"2.35", 2, 480, true, 104, 375}, {"16:9", 3, 576, false, 0, 0},    {"1.5", 3, 576, false, 0, 0},
        {"4:3", 2, 480, false, 0, 0},     {"2.35", 0, 576, false, 0, 0},    {"1e308", 3, 576, false, 0, 0},
        {"2000:1", 3, 576, false, 0, 0},  {"400:1", 3, 576, true, 287, 288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " in aspect code " << c.aspectCode);
        double ratio = 0;
        ASSERT_TRUE(CCaptionFit::ParseRatio(c.text, ratio));
        int first = -1, last = -1;
        bool noRows = true;
        ASSERT_EQ(CCaptionFit::RowsFromRatio(ratio, CCaptionFit::FrameAspect(c.aspectCode, c.lines), c.lines, first,
                                             last, &noRows),
                  c.ok);
        // Refused for being too wide, or for not being wider.
        EXPECT_EQ(noRows, !c.ok && ratio > 100);
        if (!c.ok) continue;
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
    for (const char* bad : {"", "x", "2.35x", "21:", ":9", "0", "-2.35", "21:0", "21:-9", "inf", "nan", "1:2:3"}) {
        double ratio = 0;
        EXPECT_FALSE(CCaptionFit::ParseRatio(bad, ratio)) << bad;
    }
}

// Over SPUs: the visible rows, not the display area, decide; Apply makes the
// planned move; an SPU Move refuses is refused.
TEST(CaptionFit, PlansAndAppliesOverSpus)
{
    VideoLines pal(576);
    const FitRules rules = Rules(70, 505);
    const CCaptionFit fit(rules);
    // 40 lines at row 500, visible on lines 4 to 33: rows 504-533.
    auto spu = Assemble(fixtures::EncodeSpu(
        Desc(Image(16, 40, [](int x, int y) { return y >= 4 && y <= 33 ? 1 + (x + y) % 3 : 0; }), 100, 500)));
    FitPlan plan = fit.Plan(*spu, true);
    EXPECT_EQ(plan.place, FitPlace::Bottom);
    EXPECT_EQ(plan.before[0], 504);
    EXPECT_EQ(plan.before[1], 533);
    EXPECT_EQ(plan.lines, 28);
    ASSERT_EQ(CCaptionFit::Apply(*spu, plan), 0);
    EXPECT_EQ(spu->moveOffset, 28);
    EXPECT_EQ(spu->sy, 472);
    EXPECT_TRUE(spu->modified);
    // Planned again, it stays.
    plan = fit.Plan(*spu, true);
    EXPECT_EQ(plan.result, FitResult::Kept);
    EXPECT_EQ(plan.before[1], 505);

    // Without a Set Display Area the SPU cannot be moved.
    fixtures::SpuDesc broken = Desc(Image(8, 10, [](int, int) { return 1; }), 0, 540);
    broken.displayArea = false;
    auto unmovable = Assemble(fixtures::EncodeSpu(broken));
    EXPECT_EQ(fit.Plan(*unmovable, false).result, FitResult::Refused);

    // Nothing visible: no place, left alone.
    auto clear = Assemble(fixtures::EncodeSpu(Desc(Image(8, 10, [](int, int) { return 0; }), 0, 540)));
    plan = fit.Plan(*clear, true);
    EXPECT_EQ(plan.place, FitPlace::None);
    EXPECT_EQ(plan.result, FitResult::Kept);
    EXPECT_EQ(CCaptionFit::Apply(*clear, plan), 0);
    EXPECT_FALSE(clear->modified);
}

// A measure records what a first decode records, without the pixels, also
// on several threads at once; the plans then need no decode.
TEST(CaptionFit, MeasureRecordsWhatAFirstDecodeRecords)
{
    VideoLines pal(576);
    // Fields of their own, clear lines above and below, and data that stops
    // before the area's last line.
    fixtures::SpuDesc fields =
        Desc(Image(24, 50, [](int x, int y) { return (y % 2 ? y >= 9 && y <= 31 : y >= 6 && y <= 40) ? 1 + (x + y) % 3 : 0; }),
             40, 500);
    fixtures::SpuDesc shortData = Desc(Image(16, 20, [](int x, int y) { return y > 2 ? 1 + x % 3 : 0; }), 0, 300);
    std::vector<std::vector<uint8_t>> encoded = {fixtures::EncodeSpu(fields), fixtures::EncodeSpu(shortData)};
    // The second one's area claims 10 more lines than its data holds.
    {
        auto claim = Assemble(encoded[1]);
        ASSERT_GE(claim->SetDisplayArea(claim->sx, claim->sy, claim->ex, static_cast<uint16_t>(claim->ey + 10)), 0);
        encoded.emplace_back(claim->bytes, claim->bytes + claim->size);
    }

    for (size_t e = 0; e < encoded.size(); ++e) {
        SCOPED_TRACE(testing::Message() << "SPU " << e);
        auto decoded = Assemble(encoded[e]);
        auto measured = Assemble(encoded[e]);
        ASSERT_EQ(decoded->Decode(), 0);
        std::fill(g_indexBitmap, g_indexBitmap + 4096, uint8_t{7});
        ASSERT_EQ(measured->Measure(), 0);
        EXPECT_TRUE(std::all_of(g_indexBitmap, g_indexBitmap + 4096, [](uint8_t b) { return b == 7; }))
            << "a measure wrote pixels";
        EXPECT_TRUE(measured->decoded);
        EXPECT_EQ(measured->firstUsedLine, decoded->firstUsedLine);
        EXPECT_EQ(measured->lastUsedLine, decoded->lastUsedLine);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(measured->codeFirstLine[k], decoded->codeFirstLine[k]) << k;
            EXPECT_EQ(measured->codeLastLine[k], decoded->codeLastLine[k]) << k;
        }
        for (int l = 0; l <= decoded->height + 1; ++l) ASSERT_EQ(measured->lineStart[l], decoded->lineStart[l]) << l;
        // The same move, to the byte.
        ASSERT_EQ(decoded->Move(600), 0);
        ASSERT_EQ(measured->Move(600), 0);
        EXPECT_TRUE(std::equal(decoded->bytes, decoded->bytes + decoded->size, measured->bytes));
    }

    // Many at once: each as a decode of its own finds it.
    std::vector<std::unique_ptr<CSubpic>> many;
    std::vector<CSubpic*> spus;
    for (int k = 0; k < 1200; ++k) {
        many.push_back(Assemble(encoded[static_cast<size_t>(k) % encoded.size()]));
        spus.push_back(many.back().get());
    }
    CCaptionFit::MeasureAll(spus);
    for (int k = 0; k < 1200; ++k) {
        ASSERT_TRUE(spus[static_cast<size_t>(k)]->decoded) << k;
        auto alone = Assemble(encoded[static_cast<size_t>(k) % encoded.size()]);
        ASSERT_EQ(alone->Decode(), 0);
        ASSERT_EQ(spus[static_cast<size_t>(k)]->firstUsedLine, alone->firstUsedLine) << k;
        ASSERT_EQ(spus[static_cast<size_t>(k)]->lastUsedLine, alone->lastUsedLine) << k;
    }
}
