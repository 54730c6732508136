// Scan throughput against `cat` and ffmpeg's copy of the subtitle streams on
// the same page-cached files, and the scan's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_set.h"
#include "catalog/subpiccatalog.h"
#include "common/sinks.h"
#include "spu/subpic.h"

namespace {

std::vector<std::string> g_paths;
double g_scanSeconds = 0, g_catSeconds = 0, g_ffmpegSeconds = 0;
int g_spus = 0;

void Quiet(const char*) {}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_Scan(benchmark::State& state)
{
    for (auto _ : state) {
        CSubpicCatalog catalog;
        for (const auto& p : g_paths) catalog.AddFile(p.c_str());
        const auto t = std::chrono::steady_clock::now();
        catalog.Scan();
        const double s = Seconds(t);
        g_scanSeconds = g_scanSeconds == 0 ? s : std::min(g_scanSeconds, s);
        g_spus = catalog.spuCount.load();
    }
    state.SetBytesProcessed(state.iterations() * bench_set::SetBytes(g_paths));
    state.counters["spus"] = g_spus;
}

void RunCommand(benchmark::State& state, const std::string& command, double& best)
{
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
        const double s = Seconds(t);
        best = best == 0 ? s : std::min(best, s);
    }
    state.SetBytesProcessed(state.iterations() * bench_set::SetBytes(g_paths));
}

void BM_Cat(benchmark::State& state)
{
    std::string cmd = "cat";
    for (const auto& p : g_paths) cmd += " " + p;
    RunCommand(state, cmd + " > /dev/null", g_catSeconds);
}

void BM_FfmpegSubtitleCopy(benchmark::State& state)
{
    std::string concat = "concat:";
    for (size_t i = 0; i < g_paths.size(); ++i) concat += (i ? "|" : "") + g_paths[i];
    RunCommand(state, "ffmpeg -v error -nostdin -i '" + concat + "' -map 0:s -c copy -f null - > /dev/null 2>&1",
               g_ffmpegSeconds);
}

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegSubtitleCopy)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    g_statusSink = Quiet;
    g_errorSink = Quiet;
    g_paths = bench_set::Build();
    // Warm the page cache once.
    std::string warm = "cat";
    for (const auto& p : g_paths) warm += " " + p;
    (void)std::system((warm + " > /dev/null").c_str());

    struct rusage before;
    getrusage(RUSAGE_SELF, &before);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    const double gib = bench_set::SetBytes(g_paths) / double(1 << 30);
    std::printf("\nSet: %.2f GiB in %zu files, %d SPUs\n", gib, g_paths.size(), g_spus);
    std::printf("scan %.3f s (%.2f GB/s), cat %.3f s (%.2f GB/s), ffmpeg -map 0:s copy %.3f s (%.2f GB/s)\n",
                g_scanSeconds, gib * 1.073741824 / g_scanSeconds, g_catSeconds, gib * 1.073741824 / g_catSeconds,
                g_ffmpegSeconds, gib * 1.073741824 / g_ffmpegSeconds);
    if (g_scanSeconds > 0) {
        std::printf("scan time / cat time = %.3f, scan time / ffmpeg time = %.3f\n", g_scanSeconds / g_catSeconds,
                    g_scanSeconds / g_ffmpegSeconds);
    }
    // What the scan keeps: three pointer tables, the SPUs, and the read block.
    const double tables = 3.0 * MAX_SPUS * sizeof(void*) / 1048576.0;
    const double perSpu = sizeof(CSubpic) + MAX_DCSQ * sizeof(Dcsq) + LINE_START_ENTRIES * 2;
    std::printf("peak RSS %ld KB before the benchmarks, %ld KB after (ru_maxrss)\n", before.ru_maxrss,
                after.ru_maxrss);
    std::printf("made of: pointer tables %.1f MB, %d SPUs x (%.0f B object + its bytes), 1 MB read block\n",
                tables, g_spus, perSpu);
    return 0;
}
