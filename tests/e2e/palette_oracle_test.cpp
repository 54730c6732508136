// The colours tessera-cli export gives: the IFO's colour table converted as
// libavcodec's DVD subtitle decoder converts it (its ifo_palette option),
// within 2 per channel, with contrast x 17 as alpha.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "fixtures/ifo_writer.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/test_util.h"
#include "ifo/ifofile.h"
#include "peer_oracle.h"

namespace {

using namespace fixtures;

// The peer's RGB for each of the 16 entries of the IFO's first title PGC:
// four opaque SPUs whose codes use entries 4g .. 4g + 3.
std::array<std::array<int, 3>, 16> PeerPalette(const std::string& ifoPath)
{
    std::array<std::array<int, 3>, 16> out{};
    for (int g = 0; g < 4; ++g) {
        SpuDesc d;
        d.image = {4, 2, {0, 1, 2, 3, 0, 1, 2, 3}};
        d.sx = d.sy = 10;
        d.stopDelay = -1;
        for (int code = 0; code < 4; ++code) {
            d.colors[code] = static_cast<uint8_t>(4 * g + code);
            d.contrasts[code] = 15;
        }
        const e2e::PeerBitmap peer = e2e::PeerDecode(EncodeSpu(d), ifoPath);
        EXPECT_TRUE(peer.found);
        for (int code = 0; code < 4; ++code) {
            const uint32_t argb = peer.palette[code];
            EXPECT_EQ(argb >> 24, 255u);
            out[4 * g + code] = {static_cast<int>(argb >> 16 & 255), static_cast<int>(argb >> 8 & 255),
                                 static_cast<int>(argb & 255)};
        }
    }
    return out;
}

TEST(PaletteOracle, StudioRangeTableMatchesThePeer)
{
    const std::string dir = test_util::ScratchDir("e2e_palette");
    // Black, white and grey at the edges of studio range, entries beyond it,
    // the saturated primaries, and seeded colours.
    std::vector<std::array<IfoColor, 16>> palettes(4);
    palettes[0] = {{{16, 128, 128}, {235, 128, 128}, {126, 128, 128}, {0, 128, 128}, {255, 128, 128},
                    {81, 240, 90}, {145, 34, 54}, {41, 110, 240}, {210, 146, 16}, {170, 16, 166},
                    {106, 222, 202}, {16, 16, 16}, {235, 240, 240}, {255, 255, 255}, {0, 0, 0}, {128, 0, 255}}};
    unsigned seed = 11;
    for (size_t p = 1; p < palettes.size(); ++p)
        for (IfoColor& c : palettes[p]) {
            seed = seed * 1103515245u + 12345u;
            c = {static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(seed >> 16), static_cast<uint8_t>(seed >> 8)};
        }
    for (size_t p = 0; p < palettes.size(); ++p) {
        SCOPED_TRACE(p);
        IfoDescription d;
        d.titlePgcs.resize(1);
        d.titlePgcs[0].palette = palettes[p];
        d.titlePgcs[0].cells = {{1, 1}};
        const std::string path = dir + "/VTS_0" + std::to_string(p + 1) + "_0.IFO";
        ASSERT_TRUE(WriteIfo(path, d));
        CIfoFile ifo(path.c_str());
        ASSERT_TRUE(ifo.isOpen);
        Clut ours;
        ASSERT_EQ(ifo.ReadClut(&ours, 0, 1, CLUT_STUDIO_RANGE), 0);  // PGC numbers start at 1
        const auto peer = PeerPalette(path);
        for (int i = 0; i < 16; ++i)
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(ours.rgb[i][ch], peer[i][ch], 2)
                    << "entry " << i << " channel " << ch << " of Y/Cr/Cb " << int(palettes[p][i].y) << "/"
                    << int(palettes[p][i].cr) << "/" << int(palettes[p][i].cb);
    }
}

}  // namespace
