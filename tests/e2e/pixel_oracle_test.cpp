// Our decode of every SPU against libavcodec's DVD subtitle decoder.
#include <gtest/gtest.h>

#include <mutex>

#include "e2e_util.h"
#include "fixtures/test_util.h"
#include "fixtures/title_set.h"
#include "peer_oracle.h"

namespace {

using namespace fixtures;

// Compares our index bitmap of `spu` with the peer's rectangle, which lies
// inside our display area (cropped to the pixels that are not transparent).
void ExpectSamePixels(CSubpic& spu, const std::string& what)
{
    SCOPED_TRACE(what);
    const e2e::PeerBitmap peer = e2e::PeerDecode(e2e::Bytes(spu));
    ASSERT_TRUE(peer.found);
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    ASSERT_EQ(spu.Decode(), 0);
    ASSERT_GE(peer.x, spu.sx);
    ASSERT_GE(peer.y, spu.sy);
    ASSERT_LE(peer.x + peer.w, spu.sx + spu.width);
    ASSERT_LE(peer.y + peer.h, spu.sy + spu.height);
    int differing = 0;
    for (int y = 0; y < peer.h; ++y)
        for (int x = 0; x < peer.w; ++x) {
            const uint8_t ours = g_indexBitmap[(peer.y - spu.sy + y) * spu.width + (peer.x - spu.sx + x)];
            if (ours != peer.codes[static_cast<size_t>(y) * peer.w + x] && ++differing <= 5)
                ADD_FAILURE() << "pixel " << peer.x + x << "," << peer.y + y << ": ours " << int(ours) << ", peer "
                              << int(peer.codes[static_cast<size_t>(y) * peer.w + x]);
        }
    EXPECT_EQ(differing, 0);
}

TEST(PixelOracle, RealSetDecodesAsThePeerDoes)
{
    AuthoredSet set;
    E2E_AUTHOR_OR_SKIP(AuthoringDesc{}, set);
    auto catalog = e2e::ScanSet(set.vobPaths);
    ASSERT_EQ(catalog->spuCount.load(), set.spuCount);
    for (int k = 0; k < catalog->spuCount; ++k)
        ExpectSamePixels(*catalog->allSpus[k], "SPU# " + std::to_string(k));
}

TEST(PixelOracle, GeneratedSpusDecodeAsThePeerDoes)
{
    // Odd widths, a display area at the screen's edges, lines ending mid-byte,
    // every run form: what our encoder makes, the peer must read alike.
    struct Case {
        int w, h, sx, sy, seed;
        bool lineEnd;
    };
    const Case cases[] = {{701, 40, 0, 2, 1, true},   {33, 9, 687, 560, 2, false}, {720, 12, 0, 0, 3, true},
                          {97, 101, 300, 100, 4, false}, {5, 7, 10, 10, 5, true}};
    TitleSetDesc d;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SpuDesc sd;
        sd.image = e2e::TestImage(cases[i].w, cases[i].h, cases[i].seed);
        sd.sx = static_cast<uint16_t>(cases[i].sx);
        sd.sy = static_cast<uint16_t>(cases[i].sy);
        sd.lineEndCodes = cases[i].lineEnd;
        SpuPlacement p;
        p.stream = static_cast<int>(i);
        p.bytes = EncodeSpu(sd);
        d.spus.push_back(p);
    }
    const TitleSetRecord rec = WriteTitleSet(test_util::ScratchDir("e2e_pixels"), d);
    auto catalog = e2e::ScanSet(rec.vobPaths);
    ASSERT_EQ(catalog->spuCount.load(), static_cast<int>(std::size(cases)));
    for (int k = 0; k < catalog->spuCount; ++k)
        ExpectSamePixels(*catalog->allSpus[k], "SPU# " + std::to_string(k));
}

}  // namespace
