// Scan throughput against `cat` and ffmpeg's copy of the subtitle streams on
// the same page-cached files, and the scan's peak resident memory.
//
// The comparison that counts is BM_ScanVsCat: each repetition runs one whole
// scan job (catalog built, files added, Scan, catalog destroyed) and one
// `cat FILES > /dev/null`, in alternating order, so that both see the same
// cache and the same load. The summary gives median and best of each and the
// ratio of the medians. The first scan of the process is timed on its own
// before: a cost that only the first scan pays would hide in a best-of figure
// and swell a mean.
//
// TESSERA_BENCH_ROUNDS sets the number of repetitions (default 9);
// TESSERA_BENCH_SET picks the set, "sparse" (default) or "dense";
// TESSERA_BENCH_DEMUX=1 also counts the SPUs of each stream with
// libavformat's MPEG-PS demuxer and prints them beside the scan's counts;
// TESSERA_BENCH_COLD=1 evicts both files from the page cache
// (posix_fadvise DONTNEED, after a sync) before every scan and every cat, so
// that both read from the disk; the target is then 1.05 x cat, warm 0.40.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_set.h"
#include "catalog/subpiccatalog.h"
#include "common/sinks.h"
#include "spu/subpic.h"

namespace {

std::vector<std::string> g_paths;
std::string g_catCommand;
std::vector<double> g_scanSamples, g_catSamples;
double g_ffmpegSeconds = 0, g_firstScanSeconds = 0;
int g_spus = 0;
bool g_cold = false;
std::vector<int> g_streamCounts;

void Quiet(const char*) {}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Drops the files' pages from the page cache (they are clean: nothing writes
// them), so that the next read comes from the disk.
void Evict()
{
    for (const auto& p : g_paths) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// One scan job as the program runs it, timed whole.
double TimedScan()
{
    if (g_cold) Evict();
    const auto t = std::chrono::steady_clock::now();
    {
        CSubpicCatalog catalog;
        for (const auto& p : g_paths) catalog.AddFile(p.c_str());
        catalog.Scan();
        g_spus = catalog.spuCount.load();
        g_streamCounts.clear();
        for (int st = 0; st <= catalog.maxStream.load(); ++st) g_streamCounts.push_back(catalog.streamSpuCount[st]);
    }
    return Seconds(t);
}

double TimedCat()
{
    if (g_cold) Evict();
    const auto t = std::chrono::steady_clock::now();
    if (std::system(g_catCommand.c_str()) != 0) return -1;
    return Seconds(t);
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Best(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

double Mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

void BM_ScanVsCat(benchmark::State& state)
{
    static int round = 0;
    for (auto _ : state) {
        double scan, cat;
        if (round++ % 2 == 0) {
            cat = TimedCat();
            scan = TimedScan();
        } else {
            scan = TimedScan();
            cat = TimedCat();
        }
        if (cat < 0) {
            state.SkipWithError(("failed: " + g_catCommand).c_str());
            break;
        }
        g_scanSamples.push_back(scan);
        g_catSamples.push_back(cat);
        state.SetIterationTime(scan);
        state.counters["scan_ms"] = scan * 1e3;
        state.counters["cat_ms"] = cat * 1e3;
        state.counters["scan/cat"] = scan / cat;
    }
    state.SetBytesProcessed(state.iterations() * bench_set::SetBytes(g_paths));
    state.counters["spus"] = g_spus;
}

void BM_FfmpegSubtitleCopy(benchmark::State& state)
{
    std::string concat = "concat:";
    for (size_t i = 0; i < g_paths.size(); ++i) concat += (i ? "|" : "") + g_paths[i];
    const std::string command =
        "ffmpeg -v error -nostdin -i '" + concat + "' -map 0:s -c copy -f null - > /dev/null 2>&1";
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
        g_ffmpegSeconds = Seconds(t);
    }
    state.SetBytesProcessed(state.iterations() * bench_set::SetBytes(g_paths));
}

// SPUs per subpicture stream as libavformat's MPEG-PS demuxer counts them:
// one packet per SPU start (a PES packet with a PTS) in the concatenated files.
std::vector<int> DemuxerCounts()
{
    std::string concat = "concat:";
    for (size_t i = 0; i < g_paths.size(); ++i) concat += (i ? "|" : "") + g_paths[i];
    AVFormatContext* ctx = nullptr;
    std::vector<int> counts;
    if (avformat_open_input(&ctx, concat.c_str(), nullptr, nullptr) < 0) return counts;
    avformat_find_stream_info(ctx, nullptr);
    std::vector<int> byIndex(ctx->nb_streams, 0);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
        const AVStream* st = ctx->streams[pkt->stream_index];
        if (st->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE && pkt->pts != AV_NOPTS_VALUE) {
            const int s = (st->id & 0xFF) - 0x20;
            if (s >= 0 && s < 32) {
                if (static_cast<int>(counts.size()) <= s) counts.resize(s + 1, 0);
                ++counts[s];
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    return counts;
}

int Rounds()
{
    const char* v = std::getenv("TESSERA_BENCH_ROUNDS");
    const int n = v ? std::atoi(v) : 9;
    return n > 0 ? n : 9;
}

// A "Key:   123 kB" line of /proc/self/status, in KB; -1 when absent.
long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

// Writing 5 to clear_refs starts the peak (VmHWM) afresh at the current RSS.
bool ResetPeakRss()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// The first scan of the process: its time, the growth of the peak RSS above
// what the process held before, and what the catalog holds at the end.
void FirstScan()
{
    const long rssBefore = StatusKb("VmRSS");
    const bool peakReset = ResetPeakRss();
    const size_t heapBefore = mallinfo2().uordblks + mallinfo2().hblkhd;

    const auto t = std::chrono::steady_clock::now();
    auto* catalog = new CSubpicCatalog;
    for (const auto& p : g_paths) catalog->AddFile(p.c_str());
    catalog->Scan();
    const double seconds = Seconds(t);
    g_firstScanSeconds = seconds;

    const long peak = StatusKb("VmHWM");
    const struct mallinfo2 heap = mallinfo2();
    const size_t heapAfter = heap.uordblks + heap.hblkhd;
    const int n = catalog->spuCount.load();
    // The catalog object itself (its file names among other things) is
    // counted apart: it does not grow with the set.
    double ownBytes = 0;
    for (int k = 0; k < n; ++k) ownBytes += catalog->Spu(k)->size;
    double tables = static_cast<double>(catalog->allSpus.BytesHeld() + catalog->selection.BytesHeld() +
                                        catalog->vcids.BytesHeld());
    for (const auto& list : catalog->streamSpus) tables += static_cast<double>(list.BytesHeld());
    const double held = static_cast<double>(heapAfter - heapBefore) - sizeof(CSubpicCatalog);
    delete catalog;

    std::printf("First scan of the process: %.3f s, %d SPUs\n", seconds, n);
    if (peakReset)
        std::printf("Peak RSS of the scan: %ld KB above the %ld KB the process held before\n", peak - rssBefore,
                    rssBefore);
    else
        std::printf("Peak RSS: %ld KB (clear_refs not writable: peak of the whole process)\n", peak);
    std::printf("Heap held for the set after the scan: %.0f KB, of it the SPUs' own bytes %.0f KB and the lists' "
                "segments %.0f KB; beyond its own bytes, %.0f bytes per SPU (lists included, target <= 512)\n\n",
                held / 1024.0, ownBytes / 1024.0, tables / 1024.0, n ? (held - ownBytes) / n : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    g_statusSink = Quiet;
    g_errorSink = Quiet;
    const char* which = std::getenv("TESSERA_BENCH_SET");
    const bool dense = which && std::string(which) == "dense";
    const char* cold = std::getenv("TESSERA_BENCH_COLD");
    g_cold = cold && std::string(cold) == "1";
    g_paths = bench_set::Build(dense ? bench_set::DENSE : bench_set::SPARSE);
    std::printf("%s set, page cache %s\n", dense ? "Dense" : "Sparse", g_cold ? "COLD (evicted before each run)" : "warm");
    g_catCommand = "cat";
    for (const auto& p : g_paths) g_catCommand += " " + p;
    g_catCommand += " > /dev/null";
    // The cache as reading the files leaves it: evicted (the pages that
    // writing the set left behind are not what a read brings in), then read
    // once by cat. Then check that the whole set stays in it.
    Evict();
    if (!g_cold) (void)std::system(g_catCommand.c_str());
    const double cachedBefore = bench_set::ResidentShare(g_paths);
    const double gib = bench_set::SetBytes(g_paths) / double(1 << 30);
    std::printf("Set: %.2f GiB in %zu files, %.1f %% in the page cache\n", gib, g_paths.size(),
                100 * cachedBefore);

    FirstScan();

    const int rounds = Rounds();
    benchmark::RegisterBenchmark("BM_ScanVsCat", BM_ScanVsCat)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(rounds)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return Best(v); });
    benchmark::RegisterBenchmark("BM_FfmpegSubtitleCopy", BM_FfmpegSubtitleCopy)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double cachedAfter = bench_set::ResidentShare(g_paths);
    const double bytes = bench_set::SetBytes(g_paths);
    auto line = [bytes](const char* name, const std::vector<double>& v) {
        const double median = Median(v);
        std::printf("  %-5s median %.3f s (%.2f GB/s), best %.3f s, mean %.3f s, %zu runs\n", name, median,
                    median > 0 ? bytes / median / 1e9 : 0.0, Best(v), Mean(v), v.size());
    };
    std::printf("\nSet %.2f GiB, %d SPUs, page cache %.1f %% before and %.1f %% after\n", gib, g_spus,
                100 * cachedBefore, 100 * cachedAfter);
    if (std::getenv("TESSERA_BENCH_DEMUX")) {
        const std::vector<int> peer = DemuxerCounts();
        std::printf("SPUs per stream, scan / libavformat:");
        for (size_t st = 0; st < std::max(peer.size(), g_streamCounts.size()); ++st)
            std::printf(" 0x%zx %d/%d", 0x20 + st, st < g_streamCounts.size() ? g_streamCounts[st] : 0,
                        st < peer.size() ? peer[st] : 0);
        std::printf("%s\n", peer == g_streamCounts ? " (equal)" : " (DIFFERENT)");
    }
    std::printf("Scan job (catalog, AddFile, Scan, destroy) against `cat FILES > /dev/null` (with its fork and "
                "exec), same rounds, alternating order:\n");
    line("scan", g_scanSamples);
    line("cat", g_catSamples);
    if (!g_scanSamples.empty() && Median(g_catSamples) > 0) {
        std::vector<double> ratios;
        for (size_t k = 0; k < g_scanSamples.size(); ++k) ratios.push_back(g_scanSamples[k] / g_catSamples[k]);
        const double ratio = Median(g_scanSamples) / Median(g_catSamples);
        const double target = g_cold ? 1.05 : 0.40;
        std::printf("  median scan / median cat = %.3f (target <= %.2f: %s); per-round ratios: median %.3f, "
                    "best %.3f, worst %.3f\n",
                    ratio, target, ratio <= target ? "met" : "NOT met", Median(ratios), Best(ratios),
                    *std::max_element(ratios.begin(), ratios.end()));
    }
    if (Median(g_catSamples) > 0)
        std::printf("  first scan of the process %.3f s, / median cat = %.3f\n", g_firstScanSeconds,
                    g_firstScanSeconds / Median(g_catSamples));
    if (g_ffmpegSeconds > 0 && !g_scanSamples.empty())
        std::printf("  ffmpeg -map 0:s -c copy %.3f s (%.2f GB/s), median scan / ffmpeg = %.3f\n", g_ffmpegSeconds,
                    bytes / g_ffmpegSeconds / 1e9, Median(g_scanSamples) / g_ffmpegSeconds);
    return 0;
}
