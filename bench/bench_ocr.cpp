// The text recognition of export --format srt|vtt|ass, on captions drawn from
// known text (tests/fixtures/textcaption: DejaVu Sans and Serif Bold, 20 to 32
// rows, two lines, outlined and anti-aliased), 100 distinct ones repeated to
// fill a set of SPUs written with our own encoder.
// BM_Ocr/W: 200 captions on W workers ("x_one_worker": the time of one worker
// against this one's; target at least 6 on 8 workers). BM_Ocr1000: 1,000
// two-line captions on 8 workers (target at most 15 s), and the character
// error rate over them ("cer_percent", target at most 0.5). "cpu_s" is the
// processor time the recognition took: on a loaded machine the workers get
// less than their cores, and the wall time says more of the load than of us.
// BM_TextExportFromCache: ExportText as SRT of every SPU of the dense 2 GiB
// set (about 15,000) whose texts the cache holds, as the window's Export...
// writes a set already recognised: the keys, the plan and the files.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_set.h"
#include "catalog/subpiccatalog.h"
#include "common/sinks.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/textcaption.h"
#include "fixtures/vob_writer.h"
#include "ocr/ocrcache.h"
#include "ocr/ocrrun.h"
#include "ocr/textexport.h"
#include "spu/subpic.h"

namespace {

void Quiet(const char*) {}

const char* const WORDS[] = {
    "the",     "night",   "before",  "we",      "left",    "home",    "nobody",  "knew",    "what",    "was",
    "coming",  "across",  "river",   "bridge",  "station", "train",   "morning", "doctor",  "sister",  "brother",
    "letter",  "window",  "garden",  "quiet",   "voice",   "follow",  "behind",  "another", "always",  "never",
    "remember", "forget", "tomorrow", "yesterday", "money", "friend", "hospital", "police",  "listen",  "believe",
    "should",  "would",   "could",   "again",   "right",   "wrong",   "maybe",   "perhaps", "hurry",   "careful",
};

std::string Sentence(unsigned& seed, int words)
{
    std::string s;
    for (int w = 0; w < words; ++w) {
        seed = seed * 1103515245u + 12345u;
        std::string word = WORDS[(seed >> 8) % (sizeof WORDS / sizeof WORDS[0])];
        if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        s += (w ? " " : "") + word;
    }
    return s + ".";
}

struct Captions {
    std::unique_ptr<CSubpicCatalog> catalog;
    std::vector<std::string> truth;  // by SPU
    std::string error;
};

Captions& Set()
{
    static Captions s = [] {
        Captions out;
        g_statusSink = Quiet;
        g_errorSink = Quiet;
        const std::string dir = std::string(TESSERA_BENCH_DIR) + "/ocr";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        constexpr int DISTINCT = 100, COUNT = 1000;
        std::vector<std::vector<uint8_t>> spus;
        std::vector<std::string> texts;
        unsigned seed = 11;
        for (int k = 0; k < DISTINCT; ++k) {
            fixtures::CaptionDesc c;
            c.text = Sentence(seed, 2 + k % 2) + "\n" + Sentence(seed, 2 + (k / 2) % 2);
            c.font = k % 2 ? "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"
                           : "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
            c.pointSize = 20 + 4 * (k % 4);
            c.outline = 2;
            fixtures::SpuDesc d;
            if (!fixtures::DrawCaptionCodes(c, d.image.codes, d.image.width, d.image.height, out.error)) return out;
            d.sx = static_cast<uint16_t>(((720 - d.image.width) / 2) & ~1);
            d.sy = static_cast<uint16_t>(460 - d.image.height);
            spus.push_back(fixtures::EncodeSpu(d));
            texts.push_back(c.text);
        }
        fixtures::VobSetWriter w(dir);
        w.Put(fixtures::NavPack(1, 1));
        for (int k = 0; k < COUNT; ++k) {
            w.Put(fixtures::SubpicPacks(spus[static_cast<size_t>(k % DISTINCT)], 0));
            out.truth.push_back(texts[static_cast<size_t>(k % DISTINCT)]);
        }
        w.Close();
        out.catalog = std::make_unique<CSubpicCatalog>();
        for (const auto& p : w.Paths()) out.catalog->AddFile(p.c_str(), false);
        out.catalog->Scan();
        if (out.catalog->spuCount.load() != COUNT) out.error = "the set does not hold every caption";
        return out;
    }();
    return s;
}

// The process's processor time so far (every thread), in seconds.
double CpuSeconds()
{
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double g_cpu = 0;  // of the last Recognise

// Recognises the first `count` captions on `workers`: seconds, and the
// character errors and length; g_cpu the processor time it took.
double Recognise(Captions& s, int count, int workers, size_t& distance, size_t& length, std::string& error)
{
    const double cpu0 = CpuSeconds();
    std::vector<OcrTask> tasks(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) tasks[static_cast<size_t>(k)].spu = s.catalog->Spu(k);
    distance = length = 0;
    const auto t0 = std::chrono::steady_clock::now();
    RecogniseSpus(
        tasks, "eng", workers,
        [&](size_t k, const OcrOutcome& o) {
            size_t d = 0, n = 0;
            fixtures::CharacterErrors(s.truth[k], o.Text(), d, n);
            distance += d;
            length += n;
        },
        error);
    g_cpu = CpuSeconds() - cpu0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double g_oneWorker = 0;

void BM_Ocr(benchmark::State& state)
{
    Captions& s = Set();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    const int workers = static_cast<int>(state.range(0));
    double seconds = 0;
    size_t distance = 0, length = 0;
    std::string error;
    for (auto _ : state) seconds += Recognise(s, 200, workers, distance, length, error);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    const double perRun = seconds / static_cast<double>(state.iterations());
    state.counters["workers"] = workers;
    state.counters["ms_per_caption"] = perRun * 1000 / 200;
    // Against the wall time: how much of the workers' cores the machine gave.
    state.counters["cpu_s"] = g_cpu;
    state.counters["cer_percent"] = 100.0 * static_cast<double>(distance) / static_cast<double>(length);
    if (workers == 1) g_oneWorker = perRun;
    else if (g_oneWorker > 0) state.counters["x_one_worker"] = g_oneWorker / perRun;
}
BENCHMARK(BM_Ocr)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Ocr1000(benchmark::State& state)
{
    Captions& s = Set();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    double seconds = 0;
    size_t distance = 0, length = 0;
    std::string error;
    for (auto _ : state) seconds += Recognise(s, 1000, 8, distance, length, error);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
    state.counters["cpu_s"] = g_cpu;
    state.counters["characters"] = static_cast<double>(length);
    state.counters["errors"] = static_cast<double>(distance);
    state.counters["cer_percent"] = 100.0 * static_cast<double>(distance) / static_cast<double>(length);
}
BENCHMARK(BM_Ocr1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

class CQuietReport : public IExportReport {
public:
    void Note(const std::string&) override {}
    void Error(const std::string& text) override { error = text; }
    void Refused(const std::vector<std::string>&) override { error = "refused"; }
    void Written(const std::string&) override { ++written; }
    std::string error;
    int written = 0;
};

void BM_TextExportFromCache(benchmark::State& state)
{
    g_statusSink = Quiet;
    g_errorSink = Quiet;
    static CSubpicCatalog catalog;
    static const bool scanned = [] {
        for (const auto& p : bench_set::Build(bench_set::DENSE)) catalog.AddFile(p.c_str(), false);
        catalog.Scan();
        return true;
    }();
    (void)scanned;
    std::vector<CSubpic*> all;
    COcrTextCache cache;
    {
        std::lock_guard<std::recursive_mutex> bitmap(IndexBitmapLock());
        for (int k = 0; k < catalog.spuCount; ++k) {
            all.push_back(catalog.Spu(k));
            cache.Put(OcrTextKey(*all.back()), "The caption's text\non two lines");
        }
    }
    const std::string dir = std::string(TESSERA_BENCH_DIR) + "/text-export";
    std::filesystem::remove_all(dir);
    TextExportRequest request;
    request.outDir = dir;
    request.force = true;
    request.cache = &cache;
    const int64_t before = g_ocrRecognised.load();
    for (auto _ : state) {
        CQuietReport report;
        TextExportResult result;
        if (ExportText(catalog, all, request, report, result) != 0 || report.written == 0)
            state.SkipWithError(report.error.empty() ? "nothing was written" : report.error.c_str());
    }
    if (g_ocrRecognised.load() != before) state.SkipWithError("a caption was read again");
    std::filesystem::remove_all(dir);
    state.counters["spus"] = static_cast<double>(all.size());
}
BENCHMARK(BM_TextExportFromCache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
