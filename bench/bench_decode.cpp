// Decode and render of every SPU of a real authored set, next to libavcodec's
// DVD subtitle decoder on the same SPU bytes. The "ratio" counter of
// BM_DecodeRatio is our decode and render over the peer's decode, measured in
// one run (target: 1 or below); "decode_ratio" leaves our render out;
// "ours_first_decode_us_per_spu" is a first decode (line table and bounds).
// "pixels_per_spu" is the mean display area, for comparing sets. The machine
// may be shared: run it several times and compare medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "fixtures/authoring.h"
#include "spu/subpic.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

struct BenchSet {
    std::unique_ptr<CSubpicCatalog> catalog;
    std::vector<std::vector<uint8_t>> spus;  // the bytes of every SPU, zero padded for the peer
    std::vector<int> sizes;
    std::vector<uint8_t> surface;
    double pixelsPerSpu = 0;  // mean display area, width * height
    std::string error;
};

BenchSet& Set()
{
    static BenchSet set = [] {
        BenchSet s;
        setenv("TESSERA_TEST_TMP", TESSERA_BENCH_DIR, 0);
        fixtures::AuthoringDesc d;
        d.seconds = 60;
        d.streams = 2;
        d.spusPerStream = 150;
        d.chapters = 4;
        fixtures::AuthoredSet a;
        if (fixtures::AuthorTitleSet(d, a, s.error) != fixtures::AuthoringResult::Ok) return s;
        s.catalog = std::make_unique<CSubpicCatalog>();
        for (const auto& p : a.vobPaths) s.catalog->AddFile(p.c_str());
        s.catalog->Scan();
        size_t most = 0;
        double pixels = 0;
        for (int k = 0; k < s.catalog->spuCount; ++k) {
            const CSubpic* spu = s.catalog->Spu(k);
            s.spus.emplace_back(spu->bytes, spu->bytes + spu->size);
            s.spus.back().resize(spu->size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            s.sizes.push_back(spu->size);
            most = std::max(most, size_t(spu->stride) * spu->height * 4);
            pixels += double(spu->width) * spu->height;
        }
        if (s.catalog->spuCount > 0) s.pixelsPerSpu = pixels / s.catalog->spuCount;
        s.surface.resize(most);
        return s;
    }();
    return set;
}

// Ours: decode into the index bitmap and render with the default palette.
// `first` makes each decode a first decode, which also records the line
// table and the line bounds that moves need.
double OursOnce(BenchSet& s, bool render, bool first = false)
{
    const auto t0 = std::chrono::steady_clock::now();
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    for (int k = 0; k < s.catalog->spuCount; ++k) {
        CSubpic* spu = s.catalog->Spu(k);
        if (first) spu->decoded = false;
        spu->Decode();
        if (render) benchmark::DoNotOptimize(spu->Render(s.surface.data(), nullptr));
    }
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The peer: decode each SPU into its paletted rectangle.
double PeerOnce(BenchSet& s, AVCodecContext* ctx, AVPacket* pkt)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < s.spus.size(); ++i) {
        pkt->data = s.spus[i].data();
        pkt->size = s.sizes[i];
        AVSubtitle sub{};
        int got = 0;
        avcodec_decode_subtitle2(ctx, &sub, &got, pkt);
        if (got) avsubtitle_free(&sub);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DecodeRatio(benchmark::State& state)
{
    BenchSet& s = Set();
    if (!s.catalog) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    double ours = 0, decodeOnly = 0, firstDecode = 0, peer = 0;
    for (auto _ : state) {
        ours += OursOnce(s, true);
        decodeOnly += OursOnce(s, false);
        firstDecode += OursOnce(s, false, true);
        peer += PeerOnce(s, ctx, pkt);
    }
    state.counters["spus"] = static_cast<double>(s.spus.size());
    state.counters["pixels_per_spu"] = s.pixelsPerSpu;
    state.counters["ours_us_per_spu"] = ours * 1e6 / (state.iterations() * s.spus.size());
    state.counters["ours_decode_us_per_spu"] = decodeOnly * 1e6 / (state.iterations() * s.spus.size());
    state.counters["ours_first_decode_us_per_spu"] = firstDecode * 1e6 / (state.iterations() * s.spus.size());
    state.counters["peer_us_per_spu"] = peer * 1e6 / (state.iterations() * s.spus.size());
    state.counters["ratio"] = ours / peer;
    state.counters["decode_ratio"] = decodeOnly / peer;
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}
BENCHMARK(BM_DecodeRatio)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
