/*
 * Builds packs byte by byte and checks how CPackInfo sorts them into kinds, reads IDs from NAV
 * packs and finds the video format. The helpers build on each other: PacketPack lays down the
 * header, and the others add a sub-stream number, NAV codes or video start codes. Outputs are
 * filled with marker values beforehand, so a test can tell a value that was written from one left
 * alone. The video tests share the global g_videoFormat, which detection leaves as it is once set,
 * so each zeroes it first.
 */
#include "catalog/packinfo.h"

#include <gtest/gtest.h>

#include <cstring>

#include "catalog_test_util.h"
#include "common/types.h"
#include "fixtures/vob_writer.h"

using catalog_test::CapturedSinks;
using catalog_test::StatusTexts;
using fixtures::Pack;

namespace {

// A pack whose first packet has the given start code at 14 and a PES header
// data length of h at 22; the payload starts at 23 + h.
Pack PacketPack(uint8_t streamId, uint8_t h = 0)
{
    // Zero filling also supplies bytes 14 and 15, the first two of the start code, so just 16 and
    // 17 need setting.
    Pack p{};
    p[3] = 0xBA;
    p[16] = 0x01;
    p[17] = streamId;
    p[22] = h;
    return p;
}

// Writes four bytes without a bounds check, so `at` may be 2044 at most.
void PutCode(Pack& p, size_t at, uint8_t code)
{
    p[at] = 0;
    p[at + 1] = 0;
    p[at + 2] = 1;
    p[at + 3] = code;
}

// A video pack with a picture start code and/or a sequence header of the
// given vertical size and aspect code.
Pack VideoPack(bool picture, int verticalSize, uint8_t aspect = 2, size_t sequenceAt = 40)
{
    // A vertical size of 0 leaves out the sequence header, and false for `picture` leaves out the
    // picture code, so each can be tested without the other.
    Pack p = PacketPack(0xE0);
    if (verticalSize > 0) {
        PutCode(p, sequenceAt, 0xB3);
        // 720 x verticalSize, aspect, frame rate 3
        const uint32_t v = (720u << 20) | (static_cast<uint32_t>(verticalSize) << 8) | (aspect << 4) | 3u;
        // Near the end of the pack the start code is written without its sizes. A start at 2040
        // just fits, as 2040 + 8 is 2048; a start at 2041 does not.
        if (sequenceAt + 8 <= p.size()) {
            // The high byte goes first. For 480 lines and aspect 2 the four bytes are 2D 01 E0 23:
            // 12 bits of width, 12 of height, 4 of aspect and 4 of frame rate.
            p[sequenceAt + 4] = static_cast<uint8_t>(v >> 24);
            p[sequenceAt + 5] = static_cast<uint8_t>(v >> 16);
            p[sequenceAt + 6] = static_cast<uint8_t>(v >> 8);
            p[sequenceAt + 7] = static_cast<uint8_t>(v);
        }
    }
    if (picture) PutCode(p, 100, 0x00);
    return p;
}

struct KindCase {
    const char* name;
    Pack pack;
    PackKind kind;
    int subStreamId;  // -1: the previous value is kept (0x55 before)
};

// The sub-stream number is the first payload byte, so it moves with the header length: byte 23 for
// h = 0, byte 28 for h = 5.
Pack Private1(uint8_t sub, uint8_t h = 0)
{
    Pack p = PacketPack(0xBD, h);
    p[23 + h] = sub;
    return p;
}

// Takes the pack by value, so the codes are added to a copy. Both are needed for a NAV pack;
// without the one at 1024 the kind stays PACK_OTHER.
Pack WithNavCodes(Pack p, bool dsi = true)
{
    PutCode(p, 38, 0xBF);
    if (dsi) PutCode(p, 1024, 0xBF);
    return p;
}

}  // namespace

TEST(PackInfo, ClassifiesEveryKind)
{
    const KindCase cases[] = {
        {"zero start code", fixtures::ZeroPack(), PACK_ZERO, 0},
        {"video", PacketPack(0xE0), PACK_VIDEO, 0},
        {"padding", fixtures::PaddingPack(), PACK_PADDING, 0},
        {"subpicture 0x20", Private1(0x20), PACK_SUBPICTURE, 0x20},
        {"subpicture 0x3F", Private1(0x3F), PACK_SUBPICTURE, 0x3F},
        {"sub-stream 0x1F", Private1(0x1F), PACK_OTHER, 0x1F},
        {"sub-stream 0x40", Private1(0x40), PACK_OTHER, 0x40},
        {"AC-3 0x80", Private1(0x80), PACK_AUDIO, 0x80},
        {"AC-3 0x87", Private1(0x87), PACK_AUDIO, 0x87},
        {"DTS 0x88", Private1(0x88), PACK_OTHER, 0x88},
        {"LPCM 0xA0", Private1(0xA0), PACK_AUDIO, 0xA0},
        {"LPCM 0xA7", Private1(0xA7), PACK_AUDIO, 0xA7},
        {"sub-stream 0xA8", Private1(0xA8), PACK_OTHER, 0xA8},
        {"MPEG audio 0xC0 keeps the sub-stream", PacketPack(0xC0), PACK_OTHER, -1},
        {"header length 5 moves the sub-stream to 28", Private1(0x25, 5), PACK_SUBPICTURE, 0x25},
        {"NAV pack", fixtures::NavPack(3, 7), PACK_NAV, -1},
        {"PCI without DSI", WithNavCodes(PacketPack(0xBB), false), PACK_OTHER, -1},
        {"DTS pack with both NAV codes", WithNavCodes(Private1(0x88)), PACK_NAV, 0x88},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPackInfo info;
        // No case expects 0x55, so finding it afterwards means that Classify did not write the
        // field. The cases expecting 0 show that it is cleared for video and padding packs.
        info.subStreamId = 0x55;
        info.packKind = PACK_NAV;
        uint16_t vobId = 0xAAAA;
        uint8_t cellId = 0xBB;
        info.Classify(c.pack.data(), &vobId, &cellId);
        EXPECT_EQ(info.packKind, c.kind);
        EXPECT_EQ(info.subStreamId, c.subStreamId < 0 ? 0x55 : c.subStreamId);
        // A pack of another kind must leave the IDs alone, so a caller can carry those of the last
        // NAV pack forward.
        if (c.kind != PACK_NAV) {
            EXPECT_EQ(vobId, 0xAAAA);
            EXPECT_EQ(cellId, 0xBB);
        }
    }
}

TEST(PackInfo, NavPackGivesItsIds)
{
    CPackInfo info;
    uint16_t vobId = 0;
    uint8_t cellId = 0;
    // The two bytes of the VOB ID differ, so reading them in the wrong order would show. The
    // temporary pack lives until the call has returned.
    info.Classify(fixtures::NavPack(0x1234, 0x56).data(), &vobId, &cellId);
    EXPECT_EQ(info.packKind, PACK_NAV);
    EXPECT_EQ(vobId, 0x1234);
    EXPECT_EQ(cellId, 0x56);
}

TEST(PackInfo, ClearResets)
{
    CPackInfo info;
    // Null ID outputs are passed here with a subpicture pack, which has no IDs to give. It sets
    // both fields to something other than their cleared values.
    info.Classify(Private1(0x21).data(), nullptr, nullptr);
    info.Clear();
    EXPECT_EQ(info.packKind, PACK_OTHER);
    EXPECT_EQ(info.subStreamId, 0);
}

TEST(PackInfo, VideoFormatFromTheSequenceHeader)
{
    struct Case {
        int verticalSize;
        int format;
        const char* word;
    } cases[] = {{576, 1, "PAL"}, {480, 2, "NTSC"}, {240, 2, "NTSC"}, {288, 1, "PAL"}};  // 352 x 240 is NTSC
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verticalSize);
        CapturedSinks sinks;
        // Needed in each round: with the format of the previous case still set, detection would do
        // nothing.
        g_videoFormat = 0;
        CPackInfo info;
        uint8_t aspect = 0;
        info.DetectVideoFormat(VideoPack(true, c.verticalSize, 3).data(), &aspect);
        EXPECT_EQ(g_videoFormat.load(), c.format);
        EXPECT_EQ(aspect, 3);
        ASSERT_EQ(StatusTexts().size(), 2u);
        EXPECT_EQ(StatusTexts()[0], std::string("Found Video Format: ") + c.word + "\n");
        EXPECT_EQ(StatusTexts()[1], std::string("Format Video: ") + c.word + "\n");
    }
    g_videoFormat = 0;
}

TEST(PackInfo, VideoFormatNeedsBothStartCodes)
{
    CapturedSinks sinks;
    g_videoFormat = 0;
    CPackInfo info;
    // 9 is a marker that none of the packs here carries, so it shows when the aspect is left
    // unwritten.
    uint8_t aspect = 9;
    info.DetectVideoFormat(VideoPack(false, 480).data(), &aspect);
    EXPECT_EQ(g_videoFormat.load(), 0);
    info.DetectVideoFormat(VideoPack(true, 0).data(), &aspect);
    EXPECT_EQ(g_videoFormat.load(), 0);
    EXPECT_EQ(aspect, 9);
    EXPECT_TRUE(StatusTexts().empty());
    // A later pack holding both decides it; the aspect output may be null.
    info.DetectVideoFormat(VideoPack(true, 480).data(), nullptr);
    EXPECT_EQ(g_videoFormat.load(), 2);
    // Once known, another header changes nothing.
    info.DetectVideoFormat(VideoPack(true, 576, 3).data(), &aspect);
    EXPECT_EQ(g_videoFormat.load(), 2);
    EXPECT_EQ(aspect, 9);
    // Both texts come from the one successful detection; the calls before and after it add none.
    EXPECT_EQ(StatusTexts().size(), 2u);
    g_videoFormat = 0;
}

TEST(PackInfo, StartCodesAtTheEndOfThePack)
{
    CapturedSinks sinks;
    g_videoFormat = 0;
    CPackInfo info;
    // A sequence header whose sizes would lie past byte 2047 is not one.
    for (size_t at : {2044u, 2042u, 2041u}) {
        SCOPED_TRACE(at);
        // The picture code is present each time, so the cut sequence header is the sole reason for
        // finding nothing. At 2041 it is one byte short.
        info.DetectVideoFormat(VideoPack(true, 480, 2, at).data(), nullptr);
        EXPECT_EQ(g_videoFormat.load(), 0);
    }
    // Its four bytes end exactly at 2047: found.
    uint8_t aspect = 0;
    info.DetectVideoFormat(VideoPack(true, 480, 2, 2040).data(), &aspect);
    EXPECT_EQ(g_videoFormat.load(), 2);
    EXPECT_EQ(aspect, 2);
    g_videoFormat = 0;
    // A picture start code in the last four bytes counts.
    Pack p = VideoPack(false, 576);
    // Unlike the sequence header, a picture code needs no bytes after it, so it may fill 2044 to
    // 2047.
    PutCode(p, 2044, 0x00);
    info.DetectVideoFormat(p.data(), nullptr);
    EXPECT_EQ(g_videoFormat.load(), 1);
    g_videoFormat = 0;
}

TEST(PackInfo, VideoSearchStartsAfterTheHeader)
{
    g_videoFormat = 0;
    CPackInfo info;
    // The codes lie inside the optional header fields: not payload.
    Pack p = PacketPack(0xE0, 60);
    // With a header length of 60 the payload starts at 83, so the codes at 30 and 40 both lie
    // before it.
    PutCode(p, 30, 0x00);
    PutCode(p, 40, 0xB3);
    // The sizes are made valid, 0x1E0 being 480, so a search that began too early would report
    // NTSC and fail the test.
    p[45] = 0x01;  // vertical size 480
    p[46] = 0xE0;
    info.DetectVideoFormat(p.data(), nullptr);
    EXPECT_EQ(g_videoFormat.load(), 0);
}
