// Finding the video payload in a pack, every length checked.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/vob_writer.h"
#include "video/packdemux.h"

namespace {

// Every caller passes an array of eight, which the default max matches; a smaller array needs a
// smaller max.
int Find(const fixtures::Pack& p, VideoPayload* out, int max = 8)
{
    return FindVideoPayloads(ByteView{p.data(), p.size()}, out, max);
}

TEST(PackDemux, FullVideoPackAndShortOneWithPaddingAfter)
{
    // 100 bytes more than a whole pack, so the stream cannot fit in one: the first pack takes 2048
    // - 28 = 2020 bytes and the second the remaining 128.
    std::vector<uint8_t> es(2048 + 100);
    for (size_t i = 0; i < es.size(); ++i) es[i] = static_cast<uint8_t>(i);
    const auto packs = fixtures::VideoPacks(es, 5);
    ASSERT_EQ(packs.size(), 2u);
    VideoPayload p[8];
    ASSERT_EQ(Find(packs[0], p), 1);
    EXPECT_EQ(p[0].offset, 23u + 5);
    EXPECT_EQ(p[0].size, 2048u - 28);
    // The second pack: payload ends at 20 + PES length; a padding packet follows.
    ASSERT_EQ(Find(packs[1], p), 1);
    EXPECT_EQ(p[0].offset, 28u);
    EXPECT_EQ(p[0].size, es.size() - (2048 - 28));
    // The bytes count up modulo 256, so a payload taken from the wrong place would not match:
    // stream byte 2020 is 228, not 0.
    EXPECT_EQ(std::memcmp(packs[1].data() + p[0].offset, es.data() + 2020, p[0].size), 0);
}

TEST(PackDemux, OtherPacksGiveNothing)
{
    VideoPayload p[8];
    EXPECT_EQ(Find(fixtures::NavPack(1, 1), p), 0);
    EXPECT_EQ(Find(fixtures::PaddingPack(), p), 0);
    EXPECT_EQ(Find(fixtures::AudioPack(), p), 0);
    EXPECT_EQ(Find(fixtures::ZeroPack(), p), 0);
}

TEST(PackDemux, MalformedLengthsStayInsideThePack)
{
    const std::vector<uint8_t> es(3000, 0x55);
    struct Case {
        const char* name;
        // Bytes 18 and 19 are the PES length, high byte first, counted from byte 20; byte 22 is
        // the header data length, counted from byte 23. With length 20 and header 255 the payload
        // would start at 278, past the packet's end at 40. With length 3 and header 0 it starts
        // and ends at 23, so it is empty and not reported.
        void (*spoil)(fixtures::Pack&);
        int found;
        size_t size;
    } cases[] = {
        {"PES length beyond the pack is cut at its end", [](fixtures::Pack& p) { p[18] = 0xFF, p[19] = 0xFF; }, 1,
         2048 - 23},
        {"header data length beyond the packet", [](fixtures::Pack& p) { p[22] = 0xFF, p[18] = 0, p[19] = 20; }, 0, 0},
        {"header data length at the very end", [](fixtures::Pack& p) { p[18] = 0, p[19] = 3, p[22] = 0; }, 0, 0},
        {"pack stuffing runs the packet start off", [](fixtures::Pack& p) { p[13] = 0xFF; }, 0, 0},
        {"no pack header", [](fixtures::Pack& p) { p[3] = 0xBB; }, 0, 0},
        {"PES length 0", [](fixtures::Pack& p) { p[18] = 0, p[19] = 0; }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pack for each case, so one case's damage does not reach the next.
        fixtures::Pack pack = fixtures::VideoPacks(es)[0];
        c.spoil(pack);
        VideoPayload p[8];
        const int n = Find(pack, p);
        EXPECT_EQ(n, c.found);
        for (int i = 0; i < n; ++i) EXPECT_LE(p[i].offset + p[i].size, pack.size());
        // With nothing found, p[0] holds no result to compare.
        if (n) {
            EXPECT_EQ(p[0].size, c.size);
        }
    }
}

TEST(PackDemux, ShortBufferAndCapacity)
{
    const std::vector<uint8_t> es(3000, 0x55);
    const fixtures::Pack pack = fixtures::VideoPacks(es)[0];
    VideoPayload p[1];
    // A buffer cut inside the PES header: nothing read beyond it.
    EXPECT_EQ(FindVideoPayloads(ByteView{pack.data(), 21}, p, 1), 0);
    EXPECT_EQ(FindVideoPayloads(ByteView{pack.data(), 0}, p, 1), 0);
    // A cut inside the payload gives the part that is there.
    ASSERT_EQ(FindVideoPayloads(ByteView{pack.data(), 100}, p, 1), 1);
    EXPECT_EQ(p[0].size, 100u - 23);
    // The same whole pack holds a payload, but a capacity of 0 leaves no room to report it.
    EXPECT_EQ(FindVideoPayloads(ByteView{pack.data(), pack.size()}, p, 0), 0);
}

}  // namespace
