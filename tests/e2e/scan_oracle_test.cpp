// Our scan against libavformat's demuxer on real authored sets, and against
// the generator's own record on synthetic ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "catalog/subpiccatalog.h"
#include "e2e_util.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/test_util.h"
#include "fixtures/title_set.h"
#include "peer_oracle.h"
#include "spu/subpic.h"

namespace {

using namespace fixtures;

// Stream by stream, the scan's SPUs are the demuxer's: where they start and
// their bytes.
void ExpectSameSpus(const CSubpicCatalog& catalog, const std::vector<e2e::DemuxedSpu>& peer)
{
    std::map<int, std::vector<const e2e::DemuxedSpu*>> peerByStream;
    for (const auto& p : peer) peerByStream[p.stream].push_back(&p);
    for (int s = 0; s < MAX_STREAMS; ++s) {
        const auto& list = peerByStream[s];
        ASSERT_EQ(catalog.streamSpuCount[s].load(), static_cast<int>(list.size())) << "stream " << s;
        for (size_t j = 0; j < list.size(); ++j) {
            const CSubpic* spu = catalog.StreamSpu(s, j);
            ASSERT_NE(spu, nullptr);
            // The demuxer's position is that of the PES packet, 14 bytes into the pack.
            EXPECT_EQ(e2e::SetOffset(catalog, *spu) + 14, list[j]->pos) << "stream " << s << " SPU " << j;
            EXPECT_EQ(e2e::Bytes(*spu), list[j]->bytes) << "stream " << s << " SPU " << j;
            EXPECT_NE(spu->vobId, 0) << "both dvdauthor and the generator write real VOB IDs";
        }
    }
}

TEST(ScanOracle, RealSetMatchesTheDemuxer)
{
    const AuthoringDesc descs[] = {AuthoringDesc{}, [] {
                                       AuthoringDesc d;
                                       d.ntsc = true;
                                       d.wide = true;
                                       d.streams = 1;
                                       d.spusPerStream = 4;
                                       d.seconds = 3;
                                       return d;
                                   }(),
                                   [] {
                                       // 352 x 240: NTSC by its height.
                                       AuthoringDesc d;
                                       d.ntsc = true;
                                       d.cif = true;
                                       d.streams = 1;
                                       d.spusPerStream = 3;
                                       d.seconds = 2;
                                       return d;
                                   }()};
    for (const AuthoringDesc& d : descs) {
        SCOPED_TRACE(d.name());
        AuthoredSet set;
        E2E_AUTHOR_OR_SKIP(d, set);
        auto catalog = e2e::ScanSet(set.vobPaths);
        std::string error;
        const std::vector<e2e::DemuxedSpu> peer = e2e::DemuxSubpictures(set.vobPaths, error);
        ASSERT_TRUE(error.empty()) << error;

        EXPECT_EQ(catalog->jobState.load(), JOB_DONE);
        EXPECT_EQ(g_videoFormat.load(), d.ntsc ? 2 : 1);
        EXPECT_EQ(g_videoLines.load(), d.ntsc ? 480 : 576);
        EXPECT_EQ(catalog->aspectCode, d.wide ? 3 : 2);
        ASSERT_EQ(static_cast<int>(peer.size()), set.spuCount);
        ASSERT_EQ(catalog->spuCount.load(), set.spuCount);

        ExpectSameSpus(*catalog, peer);
    }
}

// A set of our own: varying PES header lengths, SPUs over several packs with
// video between them, one SPU split over two files, several cells and streams.
TitleSetDesc MixedSet(bool ntsc)
{
    TitleSetDesc d;
    d.video.ntsc = ntsc;
    d.video.gopSize = 6;
    d.video.bFrames = 2;
    d.video.closedGop = !ntsc;
    d.cells = {{1, 1, 2}, {1, 2, 2}, {2, 1, 3}};
    const int sizes[] = {300, 2100, 5000, 900, 4100, 60, 2024, 2025, 7000};
    for (int i = 0; i < 9; ++i) {
        SpuDesc sd;
        sd.image = e2e::TestImage(200 + 10 * i, sizes[i] / 40 + 6, i);
        sd.sx = 100;
        sd.sy = static_cast<uint16_t>(300 + 4 * i);
        std::vector<uint8_t> bytes = EncodeSpu(sd);
        SpuPlacement p;
        p.vobu = i * 7 / 9;
        p.stream = (i * 5) % 32;
        p.bytes = std::move(bytes);
        p.headerLengths = {static_cast<uint8_t>(i % 3 == 0 ? 5 : 0), static_cast<uint8_t>(i % 2 ? 10 : 0)};
        p.videoPacksBefore = i % 4;
        p.videoPacksBetween = i % 3;
        p.fileBreakInside = i == 4;
        d.spus.push_back(std::move(p));
    }
    d.trailingBytes = 700;
    return d;
}

TEST(ScanOracle, GeneratedSetMatchesItsRecord)
{
    for (bool ntsc : {false, true}) {
        SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
        const std::string folder = test_util::ScratchDir(ntsc ? "e2e_gen_ntsc" : "e2e_gen_pal");
        const TitleSetRecord rec = WriteTitleSet(folder, MixedSet(ntsc));
        ASSERT_EQ(rec.vobPaths.size(), 2u);
        auto catalog = e2e::ScanSet(rec.vobPaths);
        EXPECT_EQ(catalog->jobState.load(), JOB_DONE);
        EXPECT_EQ(g_videoLines.load(), ntsc ? 480 : 576);
        ASSERT_EQ(catalog->spuCount.load(), static_cast<int>(rec.spus.size()));
        bool sawSplit = false;
        for (size_t k = 0; k < rec.spus.size(); ++k) {
            const WrittenSpu& w = rec.spus[k];
            const CSubpic* spu = catalog->Spu(k);
            SCOPED_TRACE(testing::Message() << "SPU# " << k << " placement " << w.placement);
            ASSERT_NE(spu, nullptr);
            EXPECT_EQ(spu->stream, w.stream);
            EXPECT_EQ(spu->packFile[0], catalog->files[w.file]);
            EXPECT_EQ(spu->packLba[0], w.lba);
            EXPECT_EQ(spu->vobuPack, w.vobuPack);
            EXPECT_EQ(spu->vobId, w.vobId);
            EXPECT_EQ(spu->cellId, w.cellId);
            EXPECT_EQ(e2e::Bytes(*spu), w.bytes);
            ASSERT_EQ(spu->packCount, static_cast<int>(w.packLbas.size()));
            for (int i = 0; i < spu->packCount; ++i) {
                EXPECT_EQ(spu->packFile[i], catalog->files[w.packFiles[i]]) << "pack " << i;
                EXPECT_EQ(spu->packLba[i], w.packLbas[i]) << "pack " << i;
            }
            sawSplit = sawSplit || w.packFiles.front() != w.packFiles.back();
        }
        EXPECT_TRUE(sawSplit) << "the set should hold an SPU split over two files";
        // The IFO's one PGC lists every cell: each SPU finds a CLUT.
        ASSERT_FALSE(rec.ifoPath.empty());
        for (int k = 0; k < catalog->spuCount; ++k) {
            Clut clut{};
            EXPECT_TRUE(catalog->ClutFor(catalog->Spu(k), &clut)) << "SPU# " << k;
        }
        // Every NAV pack the record lists stands where the scan counted it.
        for (const WrittenNav& n : rec.navs) EXPECT_EQ(e2e::PackAt(rec.vobPaths, n.file, n.lba)[17], 0xBB);
    }
}

// The generator's packs as libavformat reads them: with a PTS in the first
// header (a header length of 5 or more), every SPU is one subtitle packet,
// whether its last pack ends in a padding packet, in header stuffing (a gap
// under 6 bytes) or full.
TEST(ScanOracle, GeneratedSetMatchesTheDemuxer)
{
    TitleSetDesc d = MixedSet(false);
    for (size_t i = 0; i < d.spus.size(); ++i) d.spus[i].headerLengths[0] = static_cast<uint8_t>(5 + 3 * (i % 3));
    // Sizes that leave the last pack (header lengths 5, then 0) a gap of 0, 1,
    // 3, 5, 6 and 2 bytes.
    for (const size_t size : {2019, 2018, 2016, 2014, 2013, 2019 + 2022}) {
        SpuDesc sd;
        sd.image = e2e::TestImage(120, 12, static_cast<int>(size));
        sd.sx = 100;
        sd.sy = 200;
        SpuPlacement p;
        p.bytes = EncodeSpu(sd);
        ASSERT_LT(p.bytes.size(), size);
        // Filler after the last control sequence, counted in the SPU's size.
        p.bytes.resize(size, 0xFF);
        p.bytes[0] = static_cast<uint8_t>(size >> 8);
        p.bytes[1] = static_cast<uint8_t>(size);
        p.vobu = 6;
        p.stream = static_cast<int>(size % 3);
        p.headerLengths = {5, 0};
        d.spus.push_back(std::move(p));
    }
    const TitleSetRecord rec = WriteTitleSet(test_util::ScratchDir("e2e_gen_demux"), d);
    auto catalog = e2e::ScanSet(rec.vobPaths);
    EXPECT_EQ(catalog->jobState.load(), JOB_DONE);
    ASSERT_EQ(catalog->spuCount.load(), static_cast<int>(d.spus.size()));
    std::string error;
    const std::vector<e2e::DemuxedSpu> peer = e2e::DemuxSubpictures(rec.vobPaths, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(peer.size(), d.spus.size());
    ExpectSameSpus(*catalog, peer);
}

}  // namespace
