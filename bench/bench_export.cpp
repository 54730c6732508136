// The exports on the dense 2 GiB set (about 15,000 SPUs of 360 x 40 pixels):
// BM_PngExport writes one PNG per SPU on 1 worker, on 8 and on one per core
// (target: 8 workers in at most 0.25 x the time of 1, the "x_one_worker"
// counter; "ms_per_spu" counts the whole export, decode, colours, encoding
// and file); BM_VobSubExport
// writes the .sub and .idx of every SPU ("MB/s" of SPU bytes); BM_TitlePlan
// groups every SPU by title, angle and stream, and BM_ExportSpusVobSub runs
// the whole VobSub export as tessera-cli does (plan, colour tables, pairs),
// each on the set as it is (no titles) and with an IFO of titles that play
// every SPU twice (argument 1). The files go
// to a scratch folder under the bench data and are removed after each run.
// The machine may be shared: compare within one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_set.h"
#include "catalog/subpiccatalog.h"
#include "common/sinks.h"
#include "export/exportrun.h"
#include "export/pngexport.h"
#include "export/titleplan.h"
#include "fixtures/ifo_writer.h"
#include "export/vobsubwriter.h"
#include "spu/subpic.h"

namespace {

void Quiet(const char*) {}

struct Scanned {
    std::unique_ptr<CSubpicCatalog> catalog;
    int64_t spuBytes = 0;
};

Scanned& Dense()
{
    static Scanned s = [] {
        Scanned out;
        g_statusSink = Quiet;
        g_errorSink = Quiet;
        const std::vector<std::string> paths = bench_set::Build(bench_set::DENSE);
        out.catalog = std::make_unique<CSubpicCatalog>();
        for (const auto& p : paths) out.catalog->AddFile(p.c_str(), false);
        out.catalog->Scan();
        for (int k = 0; k < out.catalog->spuCount; ++k) out.spuBytes += out.catalog->Spu(k)->size;
        return out;
    }();
    return s;
}

// The dense set again, its VOBs linked into a folder of their own beside an
// IFO whose titles each play up to 255 of its cells, every cell in two
// titles (as a shared opening would be): every SPU has two places.
Scanned& DenseTitled()
{
    static Scanned s = [] {
        Scanned out;
        const CSubpicCatalog& plain = *Dense().catalog;
        const std::filesystem::path dir = std::string(TESSERA_BENCH_DIR) + "/dense-titled";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::vector<std::string> paths;
        for (int f = 0; f < plain.fileCount; ++f) {
            const std::filesystem::path vob = plain.filePaths[f];
            std::filesystem::create_symlink(vob, dir / vob.filename());
            paths.push_back((dir / vob.filename()).string());
        }
        fixtures::IfoDescription ifo;
        ifo.titles = true;
        for (int pass = 0; pass < 2; ++pass)
            for (int k = 0; k < plain.vcidCount.load(); ++k) {
                if (k % 255 == 0) ifo.titlePgcs.emplace_back();
                const int32_t key = plain.Vcid(k);
                ifo.titlePgcs.back().cells.push_back({static_cast<uint16_t>(key / 256), static_cast<uint8_t>(key % 256)});
            }
        fixtures::WriteIfo((dir / "VTS_01_0.IFO").string(), ifo);
        out.catalog = std::make_unique<CSubpicCatalog>();
        for (const auto& p : paths) out.catalog->AddFile(p.c_str(), false);
        out.catalog->Scan();
        for (int k = 0; k < out.catalog->spuCount; ++k) out.spuBytes += out.catalog->Spu(k)->size;
        return out;
    }();
    return s;
}

std::string Scratch(const char* name)
{
    const std::string dir = std::string(TESSERA_BENCH_DIR) + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void BM_PngExport(benchmark::State& state)
{
    Scanned& s = Dense();
    const int workers = state.range(0) ? static_cast<int>(state.range(0)) : DefaultWorkerCount();
    const int count = s.catalog->spuCount;
    const std::string dir = Scratch("export-png");
    std::vector<PngTask> tasks(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        tasks[static_cast<size_t>(k)].spu = s.catalog->Spu(k);
        tasks[static_cast<size_t>(k)].path = dir + "/" + std::to_string(k) + ".png";
        tasks[static_cast<size_t>(k)].replace = true;  // the next run's files over this one's
    }
    int written = 0;
    double seconds = 0;
    for (auto _ : state) {
        written = 0;
        const auto t0 = std::chrono::steady_clock::now();
        WritePngs(tasks, workers, [&](size_t, const PngOutcome& o) { written += o.status == PngOutcome::WRITTEN; });
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    std::filesystem::remove_all(dir);
    if (written != count) state.SkipWithError("not every PNG was written");
    state.counters["workers"] = workers;
    state.counters["spus"] = count;
    const double perRun = seconds / static_cast<double>(state.iterations());
    state.counters["ms_per_spu"] = perRun * 1000.0 / static_cast<double>(count);
    // The runs on more workers against the one-worker run before them, in
    // this process (target at 8 workers: 0.25 or below).
    static double oneWorker = 0;
    if (workers == 1) oneWorker = perRun;
    else if (oneWorker > 0) state.counters["x_one_worker"] = perRun / oneWorker;
}
BENCHMARK(BM_PngExport)->Arg(1)->Arg(8)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_VobSubExport(benchmark::State& state)
{
    Scanned& s = Dense();
    const std::string dir = Scratch("export-vobsub");
    const int count = s.catalog->spuCount;
    for (auto _ : state) {
        CVobSubWriter writer;
        bool ok = writer.Open(dir + "/VTS_01", true);
        for (int k = 0; ok && k < count; ++k) {
            const CSubpic* spu = s.catalog->Spu(k);
            ok = writer.Add(spu->stream, spu->bytes, spu->size, static_cast<int64_t>(k) * 45000);
        }
        if (!ok || !writer.Finish(CVobSubWriter::Header{})) state.SkipWithError(writer.Error().c_str());
    }
    std::filesystem::remove_all(dir);
    state.counters["spus"] = count;
    state.SetBytesProcessed(state.iterations() * s.spuBytes);
}
BENCHMARK(BM_VobSubExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// Says nothing: the benchmarks count, not read.
class CQuietReport : public IExportReport {
public:
    void Note(const std::string&) override {}
    void Error(const std::string& text) override { error = text; }
    void Refused(const std::vector<std::string>&) override { error = "refused"; }
    void Written(const std::string&) override { ++written; }
    std::string error;
    int written = 0;
};

std::vector<CSubpic*> AllSpus(const CSubpicCatalog& catalog)
{
    std::vector<CSubpic*> all;
    for (int k = 0; k < catalog.spuCount; ++k) all.push_back(catalog.Spu(k));
    return all;
}

// The grouping of every SPU by title, angle and stream, with their times
// (what each export does before it writes).
void BM_TitlePlan(benchmark::State& state)
{
    Scanned& s = state.range(0) ? DenseTitled() : Dense();
    const std::vector<CSubpic*> all = AllSpus(*s.catalog);
    CQuietReport report;
    size_t planned = 0;
    for (auto _ : state) {
        const std::vector<TitleOutput> outputs = PlanTitleOutputs(*s.catalog, all, report);
        planned = 0;
        for (const TitleOutput& o : outputs) planned += o.spus.size();
        benchmark::DoNotOptimize(planned);
    }
    const size_t places = state.range(0) ? 2 * all.size() : all.size();
    if (planned != places) state.SkipWithError("an SPU is missing from the plan");
    state.counters["spus"] = static_cast<double>(all.size());
    state.counters["places"] = static_cast<double>(planned);
}
// 0: the dense set without titles; 1: with two titles playing each SPU.
BENCHMARK(BM_TitlePlan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// tessera-cli export --format vobsub of every SPU, as ExportSpus runs it:
// the plan, the colour tables, the pair.
void BM_ExportSpusVobSub(benchmark::State& state)
{
    Scanned& s = state.range(0) ? DenseTitled() : Dense();
    const size_t pairs = state.range(0) ? s.catalog->TitleTables()->Titles().size() : 1;
    const std::string dir = Scratch("export-spus-vobsub");
    const std::vector<CSubpic*> all = AllSpus(*s.catalog);
    ExportRequest request;
    request.format = "vobsub";
    request.outDir = dir;
    request.force = true;
    for (auto _ : state) {
        CQuietReport report;
        if (ExportSpus(*s.catalog, all, request, report) != 0 || report.written != static_cast<int>(2 * pairs))
            state.SkipWithError(report.error.empty() ? "not every pair was written" : report.error.c_str());
    }
    std::filesystem::remove_all(dir);
    state.counters["spus"] = static_cast<double>(all.size());
    state.counters["pairs"] = static_cast<double>(pairs);
    // The SPU bytes of every pair.
    state.SetBytesProcessed(state.iterations() * s.spuBytes * (state.range(0) ? 2 : 1));
}
BENCHMARK(BM_ExportSpusVobSub)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
