// Saving 1,000 moved SPUs of the large set: the time follows the SPUs
// changed, not the size of the set. The second argument is the undo journal
// (1: on, in a folder of the benchmark's own; 0: off): its record, synced
// before the first pack is written, should add at most 25 % to a save.
#include <benchmark/benchmark.h>

#include "bench_set.h"
#include "catalog/subpiccatalog.h"
#include "common/sinks.h"
#include "spu/subpic.h"

namespace {

void Quiet(const char*) {}

std::vector<std::string> g_paths;

void BM_SaveMoved(benchmark::State& state)
{
    const int moved = static_cast<int>(state.range(0));
    CSubpicCatalog catalog;
    catalog.undoJournal = state.range(1) != 0;
    catalog.undoRoot = std::string(TESSERA_BENCH_DIR) + "/journal";
    for (const auto& p : g_paths) catalog.AddFile(p.c_str());
    catalog.Scan();
    catalog.Filter(-1, -1, -1, -1, 0, 0);
    const int count = std::min(moved, catalog.selectionCount.load());
    int lines = 2;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < count; ++k) catalog.Selected(k)->Move(lines);
        // Up and back down, each from the place last saved: every save
        // really changes the files.
        lines = -lines;
        state.ResumeTiming();
        int written = 0;
        if (catalog.SaveModified(&written) != 0 || written != count) state.SkipWithError("save failed");
    }
    state.counters["spus"] = count;
    state.counters["set_GiB"] = bench_set::SetBytes(g_paths) / double(1 << 30);
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_SaveMoved)
    ->ArgsProduct({{10, 100, 1000}, {0, 1}})
    ->ArgNames({"spus", "journal"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    g_statusSink = Quiet;
    g_errorSink = Quiet;
    g_paths = bench_set::Build();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
