// Run-length decoding into the index bitmap, and rendering.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "spu_helpers.h"

using namespace spu_test;

namespace {

// A hand-made SPU: area (0, 0)-(width-1, height-1), then the top field's
// data and the bottom field's, right after the 13 command bytes of the
// control sequence at 4.
std::vector<uint8_t> PixelSpu(int width, int height, const std::vector<uint8_t>& top,
                              const std::vector<uint8_t>& bottom)
{
    const int topAt = 4 + 4 + 13;
    const int bottomAt = topAt + static_cast<int>(top.size());
    const int ex = width - 1, ey = height - 1;
    const std::vector<uint8_t> cmds = {
        0x05, 0x00, static_cast<uint8_t>(ex >> 8), static_cast<uint8_t>(ex),  // sx 0, ex
        0x00, static_cast<uint8_t>(ey >> 8), static_cast<uint8_t>(ey),        // sy 0, ey
        0x06, 0, static_cast<uint8_t>(topAt), static_cast<uint8_t>(bottomAt >> 8), static_cast<uint8_t>(bottomAt),
        0xFF};
    std::vector<uint8_t> pixels = top;
    pixels.insert(pixels.end(), bottom.begin(), bottom.end());
    return RawSpu(cmds, pixels);
}

std::vector<uint8_t> Row(int width, int height, int y)
{
    return std::vector<uint8_t>(g_indexBitmap + y * width, g_indexBitmap + (y + 1) * width);
}

}  // namespace

TEST(Decode, SingleLineEndCodeFillsTheLine)
{
    // 000000 00000000 10: to the end of the line, code 2; bottom: code 3.
    auto sp = Assemble(PixelSpu(9, 2, {0x00, 0x02}, {0x00, 0x03}));
    ASSERT_EQ(sp->width, 9);
    ASSERT_EQ(sp->Decode(), 0);
    EXPECT_EQ(Row(9, 2, 0), std::vector<uint8_t>(9, 2));
    EXPECT_EQ(Row(9, 2, 1), std::vector<uint8_t>(9, 3));
}

TEST(Decode, LineEndCodeLengthsOneTo63AreOrdinaryRuns)
{
    for (int length = 1; length <= 63; ++length) {
        // 000000 LLLLLLLL 01, then 000000 00000000 00 for the rest.
        const int code = (length << 2) | 1;
        const std::vector<uint8_t> top = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0x00, 0x00};
        auto sp = Assemble(PixelSpu(64, 1, top, {0x00, 0x00}));
        ASSERT_EQ(sp->Decode(), 0);
        std::vector<uint8_t> expected(64, 0);
        std::fill(expected.begin(), expected.begin() + length, 1);
        EXPECT_EQ(Row(64, 1, 0), expected) << length;
    }
}

TEST(Decode, EveryFormAndTheFillerNibble)
{
    // Line 0, width 24, seven nibbles and a filler:
    //   1101            3 x code 1 (form 1)
    //   0001 0010       4 x code 2 (form 2)
    //   0111            1 x code 3 (form 1)
    //   0000 0100 0000  16 x code 0 (form 3)
    //   0000            filler
    // Line 2, at the next byte: 0000 0000 0000 0001, code 1 to the end.
    auto sp = Assemble(PixelSpu(24, 3, {0xD1, 0x27, 0x04, 0x00, 0x00, 0x01}, {0x00, 0x02}));
    ASSERT_EQ(sp->Decode(), 0);
    std::vector<uint8_t> line0(24, 0);
    std::fill(line0.begin(), line0.begin() + 3, 1);
    std::fill(line0.begin() + 3, line0.begin() + 7, 2);
    line0[7] = 3;
    EXPECT_EQ(Row(24, 3, 0), line0);
    EXPECT_EQ(Row(24, 3, 1), std::vector<uint8_t>(24, 2));
    EXPECT_EQ(Row(24, 3, 2), std::vector<uint8_t>(24, 1));
    const int topAt = sp->topFieldOffset;
    EXPECT_EQ(topAt, 21);
    EXPECT_EQ(sp->lineStart[0], topAt);
    EXPECT_EQ(sp->lineStart[1], sp->bottomFieldOffset);
    EXPECT_EQ(sp->lineStart[2], topAt + 4);  // after the filler nibble of line 0
    EXPECT_EQ(sp->lineStart[3], sp->bottomFieldOffset + 2);
    EXPECT_EQ(sp->lineStart[4], topAt + 6);
}

TEST(Decode, RunPastTheLineEndStopsAtIt)
{
    // Width 4: 0010 0001 = 8 x code 1 (clipped to 4), then line 2: 0111 = 1 x 3
    // and 0000 0000 0000 0010 to the end with code 2.
    auto sp = Assemble(PixelSpu(4, 3, {0x21, 0x70, 0x00, 0x20}, {0x00, 0x00}));
    ASSERT_EQ(sp->Decode(), 0);
    EXPECT_EQ(Row(4, 3, 0), std::vector<uint8_t>(4, 1));
    EXPECT_EQ(Row(4, 3, 1), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(Row(4, 3, 2), (std::vector<uint8_t>{3, 2, 2, 2}));
}

TEST(Decode, FieldThatRunsOutLeavesBackgroundNotStalePixels)
{
    // First fill the bitmap with another SPU's code 3.
    auto full = Assemble(fixtures::EncodeSpu(Desc(Image(16, 10, [](int, int) { return 3; }))));
    ASSERT_EQ(full->Decode(), 0);
    // Top field: one line of code 1, then the data ends (the bottom field
    // follows and is read as top data until the bytes run out).
    auto shortSpu = Assemble(PixelSpu(16, 10, {0x00, 0x01}, {0x00, 0x02}));
    ASSERT_EQ(shortSpu->Decode(), 0);
    EXPECT_EQ(Row(16, 10, 0), std::vector<uint8_t>(16, 1));
    for (int y = 1; y < 10; ++y) {
        for (uint8_t v : Row(16, 10, y)) EXPECT_NE(v, 3) << y;
    }
}

TEST(Decode, FieldOffsetsBeyondTheSpuReadNothingOutsideIt)
{
    // Offsets past the SPU's end (from a damaged Set field indexes) must not
    // read beyond its bytes; their lines show no other SPU's pixels.
    struct Case {
        uint16_t top, bottom;
        bool topKept;  // the top field's own data still decodes
    } cases[] = {{0xFFF0, 0xFFF8, false}, {0x7FFF, 0xFFFF, false}, {0, 0xFFFF, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bottom);
        auto stale = Assemble(fixtures::EncodeSpu(Desc(Image(16, 10, [](int, int) { return 3; }))));
        ASSERT_EQ(stale->Decode(), 0);
        auto sp = Assemble(fixtures::EncodeSpu(Desc(Image(16, 10, [](int, int) { return 1; }))));
        if (!c.topKept) sp->topFieldOffset = c.top;
        sp->bottomFieldOffset = c.bottom;
        ASSERT_EQ(sp->Decode(), 0);
        for (int y = 0; y < 10; ++y) {
            const std::vector<uint8_t> row = Row(16, 10, y);
            if (c.topKept && y % 2 == 0) {
                EXPECT_EQ(row, std::vector<uint8_t>(16, 1)) << y;
            } else {
                for (uint8_t v : row) EXPECT_NE(v, 3) << y;
            }
        }
    }
}

// The used lines are the visible ones: a line of one colour counts when that
// colour shows (a boxed subtitle's box), and the bounds are in picture order.
TEST(Decode, UsedLinesAreTheVisibleOnesInPictureOrder)
{
    const auto boxed = Image(20, 30, [](int x, int y) { return y < 4 || y >= 26 ? 1 : (x == 3 ? 2 : 0); });
    // Top field visible on lines 10..100, bottom field on 11..51.
    const auto fields = Image(16, 110, [](int x, int y) {
        const bool used = (y % 2 == 0) ? (y >= 10 && y <= 100) : (y >= 11 && y <= 51);
        return used && x == 5 ? 2 : 0;
    });
    // Code 2 on lines 5..8, code 1 on lines 10..20.
    const auto twoCodes = Image(8, 30, [](int, int y) { return y >= 5 && y <= 8 ? 2 : (y >= 10 && y <= 20 ? 1 : 0); });
    struct Case {
        const char* name;
        fixtures::SpuImage image;
        std::vector<uint8_t> contrasts;  // b, p, e1, e2
        int first, last;
    } cases[] = {
        {"solid visible colour", Image(20, 30, [](int, int) { return 1; }), {0, 15, 15, 15}, 0, 29},
        {"solid background, transparent", Image(20, 30, [](int, int) { return 0; }), {0, 15, 15, 15}, 0, -1},
        {"solid background, opaque", Image(20, 30, [](int, int) { return 0; }), {8, 15, 15, 15}, 0, 29},
        {"boxed subtitle", boxed, {0, 15, 15, 15}, 0, 29},
        {"fields", fields, {0, 15, 15, 15}, 10, 100},
        {"emphasis transparent", twoCodes, {0, 15, 0, 15}, 10, 20},
        {"emphasis faint", twoCodes, {0, 15, 1, 15}, 5, 20},
        {"pattern transparent", twoCodes, {0, 0, 1, 15}, 5, 8},
        // Nothing shows by the SPU's own contrasts (a menu highlight): every
        // code counts.
        {"all transparent", twoCodes, {0, 0, 0, 0}, 0, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::SpuDesc d = Desc(c.image, 0, 100);
        std::copy(c.contrasts.begin(), c.contrasts.end(), d.contrasts);
        auto sp = Assemble(fixtures::EncodeSpu(d));
        ASSERT_EQ(sp->Decode(), 0);
        EXPECT_TRUE(sp->decoded);
        EXPECT_EQ(sp->firstUsedLine, c.first);
        EXPECT_EQ(sp->lastUsedLine, c.last);
        EXPECT_EQ(BitmapRows(c.image.width, c.image.height), c.image.codes);
    }
}

// Without a Set Contrast, or with a change of colour and contrast by region
// (0x07), any code may show: every line counts.
TEST(Decode, WithoutContrastsOfItsOwnEveryCodeCounts)
{
    // Lines 3..6 of code 1, the rest background.
    const auto image = Image(8, 12, [](int, int y) { return y >= 3 && y <= 6 ? 1 : 0; });
    const auto top = fixtures::EncodeField(image, 0), bottom = fixtures::EncodeField(image, 1);
    const std::vector<uint8_t> contrast = {CMD_SET_CONTRAST, 0xFF, 0xF0};  // e2 e1 | p b: b alone transparent
    struct Case {
        const char* name;
        std::vector<uint8_t> extra;  // commands after the area and the field offsets
        int first, last;
    } cases[] = {
        {"no Set Contrast", {}, 0, 11},
        {"Set Contrast", contrast, 3, 6},
        {"Set Contrast, then CHG_COLCON", {CMD_SET_CONTRAST, 0xFF, 0xF0, CMD_CHG_COLCON}, 0, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int topAt = 8 + 7 + 5 + static_cast<int>(c.extra.size()) + 1;
        const int bottomAt = topAt + static_cast<int>(top.size());
        std::vector<uint8_t> cmds = {CMD_SET_DISPLAY_AREA, 0x00, 0x00, 7, 0x00, 0x00, 11,
                                     CMD_SET_FIELD_OFFSETS, 0, static_cast<uint8_t>(topAt), 0,
                                     static_cast<uint8_t>(bottomAt)};
        cmds.insert(cmds.end(), c.extra.begin(), c.extra.end());
        cmds.push_back(CMD_END);
        std::vector<uint8_t> pixels = top;
        pixels.insert(pixels.end(), bottom.begin(), bottom.end());
        auto sp = Assemble(RawSpu(cmds, pixels));
        ASSERT_EQ(sp->Decode(), 0);
        EXPECT_EQ(BitmapRows(8, 12), image.codes);
        EXPECT_EQ(sp->firstUsedLine, c.first);
        EXPECT_EQ(sp->lastUsedLine, c.last);
    }
}

TEST(Decode, EncodedImagesRoundTrip)
{
    struct Case {
        int width, height;
        bool lineEndCodes;
    } cases[] = {{1, 1, true}, {3, 2, false}, {701, 5, true}, {720, 8, false}, {300, 9, false}};
    for (const Case& c : cases) {
        auto image = Image(c.width, c.height, [](int x, int y) { return (x / (1 + y) + x * x / 7) & 3; });
        fixtures::SpuDesc d = Desc(image);
        d.lineEndCodes = c.lineEndCodes;
        auto sp = Assemble(fixtures::EncodeSpu(d), {0, 7});
        ASSERT_TRUE(sp->complete);
        ASSERT_EQ(sp->Decode(), 0);
        EXPECT_EQ(BitmapRows(c.width, c.height), image.codes) << c.width << "x" << c.height;
    }
}

TEST(Decode, AreasBeyondTheCapacitiesAreNotDecoded)
{
    struct Case {
        int width, height, result;
    } cases[] = {{800, 600, -1}, {4, 599, -1}, {4, 598, 0}, {720, 576, 0}, {4096, 118, -1}, {4000, 120, 0}};
    for (const Case& c : cases) {
        auto sp = Assemble(PixelSpu(c.width, c.height, {0x00, 0x01}, {0x00, 0x02}));
        EXPECT_EQ(sp->Decode(), c.result) << c.width << "x" << c.height;
        EXPECT_EQ(sp->decoded, c.result == 0);
    }
    CSubpic incomplete;
    EXPECT_EQ(incomplete.Decode(), -1);
    // No display area at all: nothing to decode.
    auto none = Assemble(RawSpu({0x01, 0xFF}));
    EXPECT_EQ(none->Decode(), -1);
}

TEST(Render, DefaultPaletteIsOpaque)
{
    auto sp = Assemble(fixtures::EncodeSpu(Desc(Image(4, 1, [](int x, int) { return x; }))));
    ASSERT_EQ(sp->Decode(), 0);
    std::vector<uint8_t> pixels(sp->stride * sp->height * 4, 0xAA);
    const uint8_t* palette = sp->Render(pixels.data(), nullptr);
    EXPECT_EQ(palette, &g_renderPalette[0][0]);
    const std::vector<uint8_t> expected = {0, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255};
    EXPECT_EQ(pixels, expected);
}

TEST(Render, ClutAndContrastPremultiply)
{
    fixtures::SpuDesc d = Desc(Image(4, 2, [](int x, int) { return x; }));
    d.colors[0] = 5;
    d.colors[1] = 1;
    d.colors[2] = 2;
    d.colors[3] = 15;
    d.contrasts[0] = 0;
    d.contrasts[1] = 15;
    d.contrasts[2] = 8;
    d.contrasts[3] = 1;
    auto sp = Assemble(fixtures::EncodeSpu(d));
    Clut clut{};
    clut.rgb[5][0] = clut.rgb[5][1] = clut.rgb[5][2] = 200;
    clut.rgb[1][0] = clut.rgb[1][1] = clut.rgb[1][2] = 255;
    clut.rgb[2][0] = 100, clut.rgb[2][1] = 50, clut.rgb[2][2] = 10;
    clut.rgb[15][0] = 255;
    ASSERT_EQ(sp->Decode(), 0);
    std::vector<uint8_t> pixels(sp->stride * sp->height * 4);
    sp->Render(pixels.data(), &clut);
    const std::vector<uint8_t> row = {
        0,   0,   0,   0,                                   // background, contrast 0
        240, 240, 240, 240,                                 // white at contrast 15
        10 * 128 / 255, 50 * 128 / 255, 100 * 128 / 255, 128,  // B, G, R at contrast 8
        0,   0,   255 * 16 / 255, 16,
    };
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 16), row);
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + 16, pixels.end()), row);
    EXPECT_EQ(g_renderPalette[1][0], 255);
    EXPECT_EQ(g_renderPalette[2][1], 50);
}

TEST(Render, RowsBottomUpWithStridePadding)
{
    // Width 701: stride 704. Line y holds code y + 1 at x = 0, else 0.
    auto image = Image(701, 3, [](int x, int y) { return x == 0 ? y + 1 : 0; });
    auto sp = Assemble(fixtures::EncodeSpu(Desc(image)));
    ASSERT_EQ(sp->stride, 704);
    ASSERT_EQ(sp->Decode(), 0);
    std::vector<uint8_t> pixels(704 * 3 * 4, 0xAA);
    sp->Render(pixels.data(), nullptr);
    // First 4 bytes: the last line's leftmost pixel, code 3, blue.
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
    for (int r = 0; r < 3; ++r) {
        const uint8_t* row = pixels.data() + r * 704 * 4;
        for (int x = 701; x < 704; ++x)
            EXPECT_EQ(std::vector<uint8_t>(row + x * 4, row + x * 4 + 4), std::vector<uint8_t>(4, 0)) << r << "," << x;
        EXPECT_EQ(row[1 * 4 + 3], 255);  // a background pixel, opaque black
    }
    // Third row in memory is line 0: code 1, red.
    const uint8_t* first = pixels.data() + 2 * 704 * 4;
    EXPECT_EQ(std::vector<uint8_t>(first, first + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(Render, AnotherSpusDecodeIsNeverShown)
{
    auto a = Assemble(fixtures::EncodeSpu(Desc(Image(8, 4, [](int, int) { return 1; }))));
    auto b = Assemble(fixtures::EncodeSpu(Desc(Image(8, 4, [](int, int) { return 2; }))));
    ASSERT_EQ(a->Decode(), 0);
    ASSERT_EQ(b->Decode(), 0);
    std::vector<uint8_t> pixels(8 * 4 * 4, 0xAA);
    a->Render(pixels.data(), nullptr);
    EXPECT_EQ(pixels, std::vector<uint8_t>(pixels.size(), 0));
    b->Render(pixels.data(), nullptr);
    EXPECT_EQ(pixels[1], 255);  // green
    EXPECT_EQ(pixels[3], 255);
    // A refused decode leaves no SPU's pixels to show.
    auto big = Assemble(PixelSpu(800, 600, {0x00, 0x01}, {0x00, 0x02}));
    EXPECT_EQ(big->Decode(), -1);
    b->Render(pixels.data(), nullptr);
    EXPECT_EQ(pixels, std::vector<uint8_t>(pixels.size(), 0));
}
