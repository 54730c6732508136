// Moves: display area and field offsets rewritten in the SPU's first sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bigendian.h"
#include "spu_helpers.h"

using namespace spu_test;

namespace {

// 8 x (e0 - s0 + 1) at row s0: even lines firstUsed..lastUsed visible (all
// four codes; code 0 is transparent), every other line transparent.
std::unique_ptr<CSubpic> MoveFixture(int s0, int e0, int firstUsed, int lastUsed)
{
    auto image = Image(8, e0 - s0 + 1, [=](int x, int y) {
        if (y % 2) return 0;
        return (y >= firstUsed && y <= lastUsed) ? (x + y) % 4 : 0;
    });
    return Assemble(fixtures::EncodeSpu(Desc(image, 100, static_cast<uint16_t>(s0))));
}

// The SPU's bytes as a fresh parse sees them.
std::unique_ptr<CSubpic> Reparse(const CSubpic& sp)
{
    return Assemble(std::vector<uint8_t>(sp.bytes, sp.bytes + sp.size));
}

struct VideoLines {
    explicit VideoLines(int lines) : saved(g_videoLines.load()) { g_videoLines = lines; }
    ~VideoLines() { g_videoLines = saved; }
    int saved;
};

}  // namespace

// Area 450-525 (76 lines), visible lines 2 to 70. Up, the area rises to row
// 2 and then drops lines 0 and 1, never line 2; down, line 70 lands on row
// 574 (575 would take an odd move), and the area ends on row 575.
TEST(Move, ClampsAndRewritesTheFirstSequence)
{
    VideoLines pal(576);
    struct Case {
        int requested, moveOffset, sy, ey, height, lineEntry;
    } cases[] = {
        {5, 4, 446, 521, 76, 0},
        {-5, -4, 454, 529, 76, 0},
        {600, 450, 2, 75, 74, 2},
        {449, 448, 2, 77, 76, 0},
        {-600, -54, 504, 575, 72, 0},
        {-49, -48, 498, 573, 76, 0},
        {-51, -50, 500, 575, 76, 0},
        {-52, -52, 502, 575, 74, 0},
        {0, 0, 450, 525, 76, 0},
        {451, 450, 2, 75, 74, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        auto sp = MoveFixture(450, 525, 2, 70);
        ASSERT_EQ(sp->Decode(), 0);
        ASSERT_EQ(sp->firstUsedLine, 2);
        ASSERT_EQ(sp->lastUsedLine, 70);
        const uint16_t lineTop = sp->lineStart[c.lineEntry], lineBottom = sp->lineStart[c.lineEntry + 1];
        ASSERT_EQ(sp->Move(c.requested), 0);
        EXPECT_EQ(sp->moveOffset, c.moveOffset);
        EXPECT_EQ(sp->sy, c.sy);
        EXPECT_EQ(sp->ey, c.ey);
        EXPECT_EQ(sp->height, c.height);
        EXPECT_EQ(sp->topFieldOffset, lineTop);
        EXPECT_EQ(sp->bottomFieldOffset, lineBottom);
        // No move leaves the bytes as loaded: not modified.
        EXPECT_EQ(sp->modified, c.moveOffset != 0 ? 1 : 0);
        auto again = Reparse(*sp);
        EXPECT_EQ(again->sx, 100);
        EXPECT_EQ(again->ex, 107);
        EXPECT_EQ(again->sy, c.sy);
        EXPECT_EQ(again->ey, c.ey);
        EXPECT_EQ(again->topFieldOffset, lineTop);
        EXPECT_EQ(again->bottomFieldOffset, lineBottom);
    }
}

TEST(Move, DroppedLinesComeOffTheTopOfTheDecodedPicture)
{
    VideoLines pal(576);
    auto sp = MoveFixture(450, 525, 2, 70);
    ASSERT_EQ(sp->Decode(), 0);
    const auto original = BitmapRows(8, 76);
    ASSERT_EQ(sp->Move(600), 0);
    ASSERT_EQ(sp->Decode(), 0);
    // Line 2, the first visible one, is now bitmap line 0 (row sy = 2).
    EXPECT_EQ(BitmapRows(8, 74), std::vector<uint8_t>(original.begin() + 2 * 8, original.begin() + 76 * 8));
    ASSERT_EQ(sp->Move(-600), 0);
    ASSERT_EQ(sp->Decode(), 0);
    // Rows 504..575: the first 72 lines; line 70 lands on row 574.
    EXPECT_EQ(BitmapRows(8, 72), std::vector<uint8_t>(original.begin(), original.begin() + 72 * 8));
}

TEST(Move, IsAbsoluteAndMoveZeroRestoresTheBytes)
{
    VideoLines pal(576);
    auto sp = MoveFixture(450, 525, 2, 70);
    const std::vector<uint8_t> before(sp->bytes, sp->bytes + sp->size);
    ASSERT_EQ(sp->Move(10), 0);
    ASSERT_EQ(sp->Move(600), 0);
    ASSERT_EQ(sp->Move(-30), 0);
    const std::vector<uint8_t> afterSeries(sp->bytes, sp->bytes + sp->size);
    auto single = MoveFixture(450, 525, 2, 70);
    ASSERT_EQ(single->Move(-30), 0);
    EXPECT_EQ(afterSeries, std::vector<uint8_t>(single->bytes, single->bytes + single->size));

    sp->modified = 0;
    ASSERT_EQ(sp->Move(0), 0);
    EXPECT_EQ(std::vector<uint8_t>(sp->bytes, sp->bytes + sp->size), before);
    EXPECT_EQ(sp->modified, 1);
}

TEST(Move, AreaNearTheTopRisesToRowOneThenDropsLines)
{
    VideoLines pal(576);
    auto sp = MoveFixture(3, 80, 4, 70);
    ASSERT_EQ(sp->Move(8), 0);
    EXPECT_EQ(sp->moveOffset, 6);
    EXPECT_EQ(sp->sy, 1);
    EXPECT_EQ(sp->ey, 74);
    EXPECT_EQ(sp->topFieldOffset, sp->lineStart[4]);
}

TEST(Move, NtscBoundsMovesDown)
{
    VideoLines ntsc(480);
    auto sp = MoveFixture(400, 475, 2, 70);
    ASSERT_EQ(sp->Move(-600), 0);
    // 400 + 70 - 479 = -9, even -8: line 70 lands on row 478; the area ends
    // on row 479.
    EXPECT_EQ(sp->moveOffset, -8);
    EXPECT_EQ(sp->sy, 408);
    EXPECT_EQ(sp->ey, 479);
    EXPECT_EQ(sp->height, 479 - 408 + 1);
}

TEST(Move, SpuOfFewerThanThreeLinesDropsNone)
{
    VideoLines pal(576);
    for (int lines : {1, 2}) {
        auto image = Image(8, lines, [](int x, int) { return x % 2; });
        auto sp = Assemble(fixtures::EncodeSpu(Desc(image, 0, 40)));
        ASSERT_EQ(sp->Move(600), 0) << lines;
        EXPECT_EQ(sp->moveOffset, 38);  // even(39) = 38, all of it by the area itself
        EXPECT_EQ(sp->sy, 2);
        EXPECT_EQ(sp->height, lines);
        EXPECT_EQ(sp->topFieldOffset, sp->lineStart[0]);
        ASSERT_EQ(sp->Decode(), 0);
        EXPECT_EQ(BitmapRows(8, lines), image.codes);
    }
}

TEST(Move, WithoutTheCommandsNothingMoves)
{
    VideoLines pal(576);
    struct Case {
        const char* name;
        bool displayArea, fieldOffsets;
        const char* missing;
    } cases[] = {
        {"no display area", false, true, "Set Display Area"},
        {"no field offsets", true, false, "Set field indexes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorCatcher errors;
        fixtures::SpuDesc d = Desc(Image(8, 10, [](int x, int) { return x % 3; }), 0, 200);
        d.displayArea = c.displayArea;
        d.fieldOffsets = c.fieldOffsets;
        const auto bytes = fixtures::EncodeSpu(d);
        std::vector<int> results;
        auto sp = Assemble(bytes, {0}, &results, 3);
        sp->number = 17;
        const uint16_t sy = sp->sy, height = static_cast<uint16_t>(sp->height);
        EXPECT_EQ(sp->Move(-10), -1);
        EXPECT_EQ(std::vector<uint8_t>(sp->bytes, sp->bytes + sp->size), bytes);
        EXPECT_EQ(sp->modified, 0);
        EXPECT_EQ(sp->moveOffset, 0);
        EXPECT_EQ(sp->sy, sy);
        EXPECT_EQ(sp->height, height);
        EXPECT_EQ(errors.texts(), std::vector<std::string>{std::string("Subpic 17 (stream 0x23) at LBA 100 has no ") +
                                                           c.missing +
                                                           " command in its first control sequence: not moved"});
    }
}

namespace {

std::vector<uint8_t> AreaCommand(int sxIn, int exIn, int syIn, int eyIn)
{
    return {CMD_SET_DISPLAY_AREA,
            static_cast<uint8_t>(sxIn >> 4),
            static_cast<uint8_t>(((sxIn << 4) & 0xF0) | (exIn >> 8)),
            static_cast<uint8_t>(exIn),
            static_cast<uint8_t>(syIn >> 4),
            static_cast<uint8_t>(((syIn << 4) & 0xF0) | (eyIn >> 8)),
            static_cast<uint8_t>(eyIn)};
}

// The SPU of `d` (one sequence) followed by a second sequence, after a delay
// of 100, that holds `commands`, Stop and End of commands.
std::vector<uint8_t> WithSecondSequence(fixtures::SpuDesc d, const std::vector<uint8_t>& commands)
{
    d.stopDelay = -1;
    std::vector<uint8_t> spu = fixtures::EncodeSpu(d);
    const int first = ReadBE16(spu.data(), 2);
    const int second = static_cast<int>(spu.size());
    spu.insert(spu.end(), {0, 100, static_cast<uint8_t>(second >> 8), static_cast<uint8_t>(second)});
    spu.insert(spu.end(), commands.begin(), commands.end());
    spu.insert(spu.end(), {CMD_STOP, CMD_END});
    WriteBE16(spu.data(), first + 2, static_cast<uint16_t>(second));
    WriteBE16(spu.data(), 0, static_cast<uint16_t>(spu.size()));
    return spu;
}

// The display area each sequence's own command sets, as (sy, ey); -1, -1
// for a sequence without one.
std::vector<std::pair<int, int>> AreasBySequence(const CSubpic& sp)
{
    std::vector<std::pair<int, int>> out;
    for (int q = 0; q < sp.dcsqCount; ++q) {
        const int k = sp.FindCommand(CMD_SET_DISPLAY_AREA, q);
        if (k < 0) {
            out.push_back({-1, -1});
            continue;
        }
        const uint8_t* a = sp.bytes + k + 1;
        out.push_back({a[3] * 16 + (a[4] >> 4), (a[4] & 15) * 256 + a[5]});
    }
    return out;
}

}  // namespace

// Area 100-107 x 200-203 in sequence 0. A later sequence that repeats it
// moves with it; one that sets another area or other field offsets makes
// the SPU unmovable, and nothing of it changes.
TEST(Move, EverySequencesDisplayAreaMovesWithTheFirst)
{
    VideoLines pal(576);
    const fixtures::SpuDesc d = Desc(Image(8, 4, [](int x, int y) { return (x + y) % 4; }), 100, 200);
    const int top = 4, bottom = top + static_cast<int>(fixtures::EncodeField(d.image, 0).size());
    const std::vector<uint8_t> sameOffsets = {CMD_SET_FIELD_OFFSETS, 0, static_cast<uint8_t>(top), 0,
                                              static_cast<uint8_t>(bottom)};
    std::vector<uint8_t> sameBoth = AreaCommand(100, 107, 200, 203);
    sameBoth.insert(sameBoth.end(), sameOffsets.begin(), sameOffsets.end());
    const std::vector<uint8_t> otherOffsets = {CMD_SET_FIELD_OFFSETS, 0, static_cast<uint8_t>(top), 0,
                                               static_cast<uint8_t>(bottom + 2)};
    struct Case {
        const char* name;
        std::vector<uint8_t> second;
        bool moves;
        const char* error;
    } cases[] = {
        {"same area and offsets", sameBoth, true, ""},
        {"same area alone", AreaCommand(100, 107, 200, 203), true, ""},
        {"other area", AreaCommand(300, 307, 400, 403), false, "another display area"},
        {"other field offsets", otherOffsets, false, "other field offsets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorCatcher errors;
        const auto bytes = WithSecondSequence(d, c.second);
        auto sp = Assemble(bytes);
        ASSERT_EQ(sp->dcsqCount, 2);
        if (!c.moves) {
            EXPECT_EQ(sp->CheckMovable(false), -1);
            EXPECT_TRUE(errors.texts().empty());  // asked quietly
            EXPECT_EQ(sp->Move(-10), -1);
            EXPECT_EQ(std::vector<uint8_t>(sp->bytes, sp->bytes + sp->size), bytes);
            EXPECT_EQ(sp->modified, 0);
            const std::string text = std::string("Subpic 0 (stream 0x20) at LBA 100 sets ") + c.error +
                                     " in control sequence 1: not moved";
            EXPECT_EQ(errors.texts(), std::vector<std::string>{text});
            // Sideways only the area counts.
            const bool areaDiffers = std::string(c.error) == "another display area";
            EXPECT_EQ(sp->MoveRight(4), areaDiffers ? -1 : 0);
            if (areaDiffers) {
                EXPECT_EQ(std::vector<uint8_t>(sp->bytes, sp->bytes + sp->size), bytes);
            }
            continue;
        }
        EXPECT_EQ(sp->CheckMovable(false), 0);
        ASSERT_EQ(sp->Move(-10), 0);
        EXPECT_TRUE(errors.texts().empty());
        auto again = Reparse(*sp);
        EXPECT_EQ(AreasBySequence(*again), (std::vector<std::pair<int, int>>{{210, 213}, {210, 213}}));
        EXPECT_EQ(again->sx, 100);
        EXPECT_EQ(again->ex, 107);
        // Each sequence's field offsets stay those of the picture.
        for (int q = 0; q < again->dcsqCount; ++q)
            if (const int k = again->FindCommand(CMD_SET_FIELD_OFFSETS, q); k >= 0) {
                EXPECT_EQ(ReadBE16(again->bytes, k + 1), top);
                EXPECT_EQ(ReadBE16(again->bytes, k + 3), bottom);
            }
        // Sideways as well, every sequence's columns; then moved back, both
        // sequences are as loaded.
        ASSERT_EQ(sp->MoveRight(4), 0);
        ASSERT_EQ(sp->Move(-10), 0);
        auto sideways = Reparse(*sp);
        for (int q = 0; q < sideways->dcsqCount; ++q) {
            if (const int k = sideways->FindCommand(CMD_SET_DISPLAY_AREA, q); k >= 0) {
                EXPECT_EQ(std::vector<uint8_t>(sideways->bytes + k, sideways->bytes + k + 7),
                          AreaCommand(104, 111, 210, 213))
                    << "sequence " << q;
            }
        }
        ASSERT_EQ(sp->MoveRight(0), 0);
        ASSERT_EQ(sp->Move(0), 0);
        EXPECT_EQ(std::vector<uint8_t>(sp->bytes, sp->bytes + sp->size), bytes);
    }
}

// Moves as far as they go, on pictures whose visible lines reach their
// edges: every visible line stays in the picture, each row of the moved area
// shows the line that belongs there, and the area ends on the last row at
// most. Rows are those of a fresh parse of the moved bytes.
TEST(Move, EveryVisibleLineStaysInThePicture)
{
    // 40 lines in a 4-row solid border (a boxed subtitle), text inside.
    const auto boxed = Image(16, 40, [](int x, int y) {
        return y < 4 || y >= 36 || x < 2 || x >= 14 ? 1 : ((x + y) % 3 == 0 ? 2 : 0);
    });
    // Top field visible on lines 10..100, bottom on 11..51.
    const auto fields = Image(16, 110, [](int x, int y) {
        const bool used = (y % 2 == 0) ? (y >= 10 && y <= 100) : (y >= 11 && y <= 51);
        return used && x == 5 ? 2 : 0;
    });
    // Visible lines 2..40 of 76, transparent rows below.
    const auto tall = Image(8, 76, [](int x, int y) { return y >= 2 && y <= 40 ? (x + y) % 4 : 0; });
    // 50 lines, visible from the first row to the last.
    const auto full = Image(8, 50, [](int x, int y) { return (x * 3 + y) % 4; });
    struct Case {
        const char* name;
        const fixtures::SpuImage& image;
        int s0, videoLines;
    } cases[] = {
        {"boxed, PAL", boxed, 500, 576},   {"boxed, NTSC", boxed, 400, 480}, {"boxed at the top", boxed, 3, 576},
        {"fields", fields, 400, 576},      {"tall", tall, 450, 576},         {"tall, odd row", tall, 451, 576},
        {"full", full, 530, 576},          {"full at row 0", full, 0, 576},  {"full, NTSC", full, 101, 480},
    };
    for (const Case& c : cases) {
        for (int requested : {-600, -601, -7, 7, 600, 601}) {
            SCOPED_TRACE(testing::Message() << c.name << ", move " << requested);
            VideoLines lines(c.videoLines);
            auto sp = Assemble(fixtures::EncodeSpu(Desc(c.image, 100, static_cast<uint16_t>(c.s0))));
            ASSERT_EQ(sp->Move(requested), 0);
            const int m = sp->moveOffset;
            EXPECT_EQ(m % 2, 0);
            EXPECT_LE(std::abs(m), std::abs(requested));
            auto moved = Reparse(*sp);
            EXPECT_LE(moved->ey, c.videoLines - 1);
            ASSERT_EQ(sp->Decode(), 0);
            EXPECT_EQ(sp->height, moved->ey - moved->sy + 1);
            // Row r of the moved area shows line r - (s0 - m) of the picture.
            for (int r = moved->sy; r <= moved->ey; ++r) {
                const int line = r - (c.s0 - m);
                ASSERT_GE(line, 0);
                ASSERT_LT(line, c.image.height);
                const auto* want = c.image.codes.data() + static_cast<size_t>(line) * c.image.width;
                const auto* got = g_indexBitmap + static_cast<size_t>(r - moved->sy) * c.image.width;
                ASSERT_TRUE(std::equal(want, want + c.image.width, got)) << "row " << r;
            }
            // Every line with a visible pixel (code 0 is transparent) is in the area.
            for (int line = 0; line < c.image.height; ++line) {
                const auto* row = c.image.codes.data() + static_cast<size_t>(line) * c.image.width;
                if (std::all_of(row, row + c.image.width, [](uint8_t code) { return code == 0; })) continue;
                const int r = c.s0 - m + line;
                EXPECT_TRUE(r >= moved->sy && r <= moved->ey) << "line " << line << " on row " << r;
            }
        }
    }
}

// Visibility follows the contrasts as they are when the move is made.
TEST(Move, ContrastEditedAfterTheDecodeCounts)
{
    VideoLines pal(576);
    // Code 2 on lines 5..8, code 1 on lines 10..20; emphasis 1 transparent.
    fixtures::SpuDesc d = Desc(Image(8, 30, [](int, int y) { return y >= 5 && y <= 8 ? 2 : (y >= 10 && y <= 20 ? 1 : 0); }),
                               0, 100);
    const uint8_t contrasts[4] = {0, 15, 0, 15};
    std::copy(contrasts, contrasts + 4, d.contrasts);
    auto sp = Assemble(fixtures::EncodeSpu(d));
    ASSERT_EQ(sp->Move(600), 0);
    EXPECT_EQ(sp->firstUsedLine, 10);
    EXPECT_EQ(sp->moveOffset, 98 + 10);  // the area to row 2, then lines 0..9 dropped
    const uint8_t listed[4] = {15, 4, 15, 0};  // e2 e1 p b: emphasis 1 shows now
    ASSERT_EQ(sp->SetContrasts(listed), 0);
    ASSERT_EQ(sp->Move(600), 0);
    EXPECT_EQ(sp->firstUsedLine, 5);
    EXPECT_EQ(sp->moveOffset, 98 + 4);  // line 5 stays: only lines 0..3 go
}

TEST(SetDisplayArea, PacksFourTwelveBitValues)
{
    auto sp = MoveFixture(450, 525, 2, 70);
    const int k = sp->SetDisplayArea(100, 450, 619, 525);
    ASSERT_EQ(k, sp->FindCommand(CMD_SET_DISPLAY_AREA, 0));
    EXPECT_EQ(std::vector<uint8_t>(sp->bytes + k + 1, sp->bytes + k + 7),
              (std::vector<uint8_t>{0x06, 0x42, 0x6B, 0x1C, 0x22, 0x0D}));
    const int f = sp->SetFieldOffsets(0x1234, 0xABCD);
    ASSERT_EQ(f, sp->FindCommand(CMD_SET_FIELD_OFFSETS, 0));
    EXPECT_EQ(std::vector<uint8_t>(sp->bytes + f + 1, sp->bytes + f + 5), (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD}));
}
