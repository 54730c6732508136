// Our decode of every SPU against libavcodec's DVD subtitle decoder, and
// tessera-cli export's pixels against the peer's codes in the set's CLUT.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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
        ExpectSamePixels(*catalog->Spu(k), "SPU# " + std::to_string(k));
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
        ExpectSamePixels(*catalog->Spu(k), "SPU# " + std::to_string(k));
}

// tessera-cli export on the authored set: one PNG per SPU of its display
// area; inside the peer's crop box each pixel has the colour the peer gives
// its code with the set's IFO (within 2 per channel) and the peer's alpha,
// contrast x 17; outside it, clear.
TEST(PixelOracle, ExportedPngsShowThePeersPixelsInTheSetsColours)
{
#ifndef TESSERA_CLI_PATH
    GTEST_SKIP() << "tessera-cli is not built";
#else
    AuthoredSet set;
    E2E_AUTHOR_OR_SKIP(AuthoringDesc{}, set);
    const std::string out = test_util::ScratchDir("e2e_export") + "/png";
    std::string command = std::string(TESSERA_CLI_PATH) + " export --out '" + out + "'";
    for (const auto& p : set.vobPaths) command += " '" + p + "'";
    command += " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    auto catalog = e2e::ScanSet(set.vobPaths);
    ASSERT_EQ(catalog->spuCount.load(), set.spuCount);
    int opaque = 0;
    const std::map<int, std::string> files = e2e::PngFilesByNumber(out);
    for (int k = 0; k < catalog->spuCount; ++k) {
        const CSubpic& spu = *catalog->Spu(k);
        ASSERT_TRUE(files.count(spu.number)) << "SPU " << spu.number << " not in times.tsv";
        const std::string name = "/" + files.at(spu.number);
        SCOPED_TRACE(name);
        const e2e::PeerBitmap peer = e2e::PeerDecode(e2e::Bytes(spu), set.ifoPath);
        ASSERT_TRUE(peer.found);
        const e2e::Png png = e2e::ReadPng(out + name);
        ASSERT_EQ(png.width, spu.width);
        ASSERT_EQ(png.height, spu.height);
        int wrong = 0;
        for (int y = 0; y < png.height; ++y)
            for (int x = 0; x < png.width; ++x) {
                const uint8_t* p = &png.rgba[(static_cast<size_t>(y) * png.width + x) * 4];
                const int px = spu.sx + x - peer.x, py = spu.sy + y - peer.y;
                std::vector<int> want{-1, -1, -1, 0};
                const std::vector<int> got{p[0], p[1], p[2], p[3]};
                bool same = true;
                if (px >= 0 && py >= 0 && px < peer.w && py < peer.h) {
                    const int code = peer.codes[static_cast<size_t>(py) * peer.w + px];
                    const uint32_t argb = peer.palette[code];
                    want = {static_cast<int>(argb >> 16 & 255), static_cast<int>(argb >> 8 & 255),
                            static_cast<int>(argb & 255), static_cast<int>(argb >> 24)};
                    EXPECT_EQ(want[3], 17 * (spu.alpha[code] / 16));
                    for (int ch = 0; ch < 3; ++ch) same &= std::abs(got[ch] - want[ch]) <= 2;
                    same &= got[3] == want[3];
                } else {
                    same = got[3] == 0;  // clear: any colour
                }
                opaque += got[3] == 255;
                if (!same && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << ::testing::PrintToString(got) << " want "
                                  << ::testing::PrintToString(want);
            }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_GT(opaque, 0) << "contrast 15 must give opaque pixels";
#endif
}

}  // namespace
