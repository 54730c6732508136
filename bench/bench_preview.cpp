// ShowFrameAt + WaitIdle at random NAV packs of a real PAL set (ffmpeg's
// pal-dvd output, 720 x 576), next to libavformat seeking to the same byte
// offset and libavcodec decoding (and converting) the first picture there.
// Both run alternately in one process; the counters give each median and
// their ratio.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "ui/videopreview.h"

namespace {

namespace fs = std::filesystem;

// Gives the path of a 60 s test VOB, encoded by ffmpeg on the first run and reused on later ones.
// An empty string means that ffmpeg failed; NavPacks then finds nothing to open and the benchmark
// is skipped.
std::string BenchSet()
{
    // The environment variable wins over the macro of the same name, which is the folder set at
    // build time.
    const char* env = std::getenv("TESSERA_BENCH_DIR");
    const fs::path dir = fs::path(env ? env : TESSERA_BENCH_DIR) / "preview";
    fs::create_directories(dir);
    const fs::path vob = dir / "VTS_01_1.VOB";
    if (!fs::exists(vob)) {
        // The encode goes to tmp.vob and is renamed only on success, so an interrupted run cannot
        // leave a partial file that the exists() test would accept. A leftover tmp.vob is
        // overwritten because of -y.
        const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=720x576:rate=25 "
                                "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 "
                                "-target pal-dvd '" + (dir / "tmp.vob").string() + "'";
        if (std::system(cmd.c_str()) != 0) return "";
        fs::rename(dir / "tmp.vob", vob);
    }
    return vob.string();
}

// Collects the numbers of the NAV packs, counted in packs of 2048 bytes from the start of the
// file, not byte offsets: entry 3 lies at byte 6144. A short read at the end stops the loop, so a
// partial pack is ignored.
std::vector<int> NavPacks(const std::string& path)
{
    std::vector<int> navs;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return navs;
    unsigned char p[2048];
    for (int i = 0; std::fread(p, 1, sizeof p, f) == sizeof p; ++i) {
        // A 14-byte pack header puts the system header's start code at byte 14; that header takes
        // 24 bytes, so the private stream 2 packet follows at 14 + 24 = 38.
        const bool system = p[14] == 0 && p[15] == 0 && p[16] == 1 && p[17] == 0xBB;
        const bool pci = p[38] == 0 && p[39] == 0 && p[40] == 1 && p[41] == 0xBF;
        if (system && pci) navs.push_back(i);
    }
    std::fclose(f);
    return navs;
}

// libavformat's way: byte seek, demux, decode the first picture, convert.
class CAvformatSeeker {
public:
    // An early return leaves ctx null, which is what Ok() tests; DecodeAt must not be called then.
    explicit CAvformatSeeker(const std::string& path)
    {
        if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return;
        avformat_find_stream_info(fmt, nullptr);
        stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0) return;
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id);
        ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar);
        avcodec_open2(ctx, codec, nullptr);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        // Room for one 720 x 576 BGRA picture, 1,658,880 bytes. Convert writes at the frame's own
        // size, so a larger set needs a larger buffer here.
        rgb.resize(720 * 576 * 4);
    }
    // Each of these calls accepts a null pointer, so a seeker whose constructor returned early is
    // released the same way.
    ~CAvformatSeeker()
    {
        sws_freeContext(sws);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
    }
    bool Ok() const { return ctx != nullptr; }
    bool DecodeAt(int64_t offset)
    {
        // With the byte flag, the timestamp argument is a position in the file.
        av_seek_frame(fmt, -1, offset, AVSEEK_FLAG_BYTE);
        // Drops pictures and references kept from the previous position, and lets the decoder take
        // packets again after a drain.
        avcodec_flush_buffers(ctx);
        while (av_read_frame(fmt, packet) >= 0) {
            // Noted before the unref, which resets the packet's fields.
            const bool mine = packet->stream_index == stream;
            if (mine) avcodec_send_packet(ctx, packet);
            av_packet_unref(packet);
            // The decoder may need several packets before it gives a picture; until then the loop
            // reads on.
            if (mine && avcodec_receive_frame(ctx, frame) == 0) return Convert();
        }
        // At the end of the file, a null packet drains the decoder, so a picture it still holds
        // back can come out.
        avcodec_send_packet(ctx, nullptr);
        return avcodec_receive_frame(ctx, frame) == 0 && Convert();
    }

private:
    bool Convert()
    {
        // The scaler is rebuilt only when size or format changes, so later seeks don't pay for its
        // setup.
        sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
        uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
        int stride[4] = {frame->width * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
        av_frame_unref(frame);
        return true;
    }
    AVFormatContext* fmt = nullptr;
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    int stream = -1;
    std::vector<uint8_t> rgb;
};

// For an even count this takes the upper of the two middle values: of 400 samples, the 201st
// smallest.
double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_ShowFrameAtVsAvformat(benchmark::State& state)
{
    const std::string path = BenchSet();
    const std::vector<int> navs = NavPacks(path);
    if (navs.empty()) {
        state.SkipWithError("no bench set (ffmpeg failed?)");
        return;
    }
    QWidget parent;
    parent.resize(800, 650);
    CVideoPreview preview;
    preview.CreatePreview(&parent, 1.0f, 1.0f, 0, 0, SW_SHOW, true, WS_CHILD, true);
    if (preview.OpenFiles(path.c_str(), true, true) != 0) {
        state.SkipWithError("cannot open the bench set");
        return;
    }
    CAvformatSeeker seeker(path);
    if (!seeker.Ok()) {
        state.SkipWithError("libavformat cannot open the set");
        return;
    }
    // A fixed seed makes each run visit the same sequence of NAV packs.
    std::mt19937 rng(42);
    std::vector<double> ours, theirs;
    int missing = 0;
    for (auto _ : state) {
        const int nav = navs[rng() % navs.size()];
        auto t0 = std::chrono::steady_clock::now();
        preview.ShowFrameAt(nav, true);
        preview.WaitIdle();
        auto t1 = std::chrono::steady_clock::now();
        if (!preview.LastPicture()) ++missing;
        // Widened before the multiplication: from pack 1,048,576 on, the offset reaches 2^31 and
        // would overflow an int.
        benchmark::DoNotOptimize(seeker.DecodeAt(static_cast<int64_t>(nav) * 2048));
        auto t2 = std::chrono::steady_clock::now();
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const double a = Median(ours), b = Median(theirs);
    state.counters["navs"] = static_cast<double>(navs.size());
    state.counters["ours_median_ms"] = a;
    state.counters["lavf_median_ms"] = b;
    state.counters["ratio_ours_to_lavf"] = b > 0 ? a / b : 0;
    state.counters["no_picture"] = missing;
    state.counters["width"] = preview.PictureWidth();
    state.counters["height"] = preview.PictureHeight();
}
BENCHMARK(BM_ShowFrameAtVsAvformat)->Iterations(400)->Unit(benchmark::kMillisecond);

}  // namespace

// The application object lives in main, not in a static: destroyed after
// exit() has run, it would tear Qt down in an order that can crash.
int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform when constructed; the 0 keeps a
    // value the user has already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
