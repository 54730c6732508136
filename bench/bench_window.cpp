// The window, headless: from a drop of VOB files to the first SPU painted
// over its picture (the scan goes on meanwhile), and from a key Right to the
// next SPU painted. Four sets: the two shared 2 GiB sets (sparse and dense
// SPUs, video that decodes to no picture), a dense 2 GiB set of our own with
// real MPEG-2 video (about 27,000 SPUs), and the small sample that dvdauthor
// and spumux author. And the caption table on the shared dense set.
//
// "Painted" means the composition of that SPU has gone through the window's
// paint handler onto its backing store.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTableView>
#include <QSlider>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_set.h"
#include "common/sinks.h"
#include "fixtures/authoring.h"
#include "fixtures/ifo_writer.h"
#include "fixtures/mpeg2_encoder.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/title_set.h"
#include "fixtures/vob_writer.h"
#include "spu/subpic.h"
#include "ui/captiondelegate.h"
#include "ui/captiontable.h"
#include "ui/captiontablemodel.h"
#include "ui/tesseradlg.h"
#include "ui/videopreview.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string BenchDir()
{
    const char* env = std::getenv("TESSERA_BENCH_DIR");
    return env ? env : TESSERA_BENCH_DIR;
}

// 2 GiB in two files; every VOBU a NAV pack, one GOP of 12 real pictures
// (eight GOPs in turn), an audio pack, and in every other VOBU an SPU of one
// of eight streams: about 27,000 SPUs, within the catalog's 4096 per stream.
// Cells change every 500 VOBUs; the IFO lists them all.
std::vector<std::string> DenseSet()
{
    constexpr int64_t PACKS_PER_FILE = bench_set::PACKS_PER_FILE;
    const fs::path dir = fs::path(BenchDir()) / "window-dense-2";
    std::vector<std::string> paths;
    bool present = true;
    for (int f = 1; f <= 2; ++f) {
        const fs::path p = dir / ("VTS_01_" + std::to_string(f) + ".VOB");
        paths.push_back(p.string());
        present = present && fs::exists(p) && fs::file_size(p) == static_cast<uintmax_t>(PACKS_PER_FILE) * 2048;
    }
    if (present) return paths;
    fs::create_directories(dir);

    fixtures::Mpeg2Options options;
    options.pictures = 96;
    const fixtures::Mpeg2Stream video = fixtures::EncodeMpeg2(options);
    std::vector<std::vector<fixtures::Pack>> gops;
    for (size_t i = 0; i < video.pictures.size(); ++i) {
        if (!video.pictures[i].gopStart) continue;
        size_t end = video.bytes.size();
        for (size_t j = i + 1; j < video.pictures.size(); ++j)
            if (video.pictures[j].gopStart) {
                end = video.pictures[j].offset;
                break;
            }
        const std::vector<uint8_t> es(video.bytes.begin() + video.pictures[i].offset, video.bytes.begin() + end);
        gops.push_back(fixtures::VideoPacks(es));
    }
    constexpr int STREAMS = 8;
    std::vector<fixtures::Pack> spus[STREAMS];
    for (int s = 0; s < STREAMS; ++s) spus[s] = fixtures::SubpicPacks(bench_set::Spu(s), s);

    fixtures::VobSetWriter w(dir.string());
    const fixtures::Pack audio = fixtures::AudioPack();
    int64_t inFile = 0, n = 0;
    const int64_t total = PACKS_PER_FILE * 2;
    auto put = [&](const fixtures::Pack& p) {
        if (n == total) return;
        if (inFile == PACKS_PER_FILE) {
            w.NextFile();
            inFile = 0;
        }
        w.Put(p);
        ++inFile;
        ++n;
    };
    fixtures::IfoPgc pgc;
    for (int i = 0; i < 16; ++i) pgc.palette[i] = {static_cast<uint8_t>(16 + i * 14), 128, 128};
    for (int vobu = 0; n < total; ++vobu) {
        const uint16_t vobId = static_cast<uint16_t>(1 + vobu / 5000);
        const uint8_t cellId = static_cast<uint8_t>(1 + (vobu / 500) % 10);
        if (vobu % 500 == 0) pgc.cells.push_back({vobId, cellId});
        put(fixtures::NavPack(vobId, cellId));
        const std::vector<fixtures::Pack>& gop = gops[vobu % gops.size()];
        for (size_t i = 0; i < gop.size(); ++i) {
            put(gop[i]);
            if (i == 2 && vobu % 2 == 0)
                for (const auto& p : spus[vobu / 2 % STREAMS]) put(p);
        }
        put(audio);
    }
    while (n < total) put(fixtures::PaddingPack());
    w.Close();
    fixtures::IfoDescription ifo;
    ifo.titlePgcs = {pgc};
    fixtures::WriteIfo((dir / "VTS_01_0.IFO").string(), ifo);
    return paths;
}

// 30 s of PAL video with B pictures in open GOPs (as DVDs are encoded),
// authored by ffmpeg, spumux and dvdauthor, with four streams of 60
// captions each: a caption every 0.125 s in the selection of all streams,
// so that one VOBU holds the starts of several and a key decodes on.
std::vector<std::string> DenseCaptions()
{
    fixtures::AuthoringDesc d;
    d.seconds = 30;
    d.streams = 4;
    d.spusPerStream = 60;
    d.encoderOptions = "-bf 2";
    // The authored set is kept in the bench folder, as the others are.
    setenv("TESSERA_TEST_TMP", BenchDir().c_str(), 1);
    fixtures::AuthoredSet set;
    std::string why;
    if (fixtures::AuthorTitleSet(d, set, why) != fixtures::AuthoringResult::Ok) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return {};
    }
    return set.vobPaths;
}

std::vector<std::string> SharedSparse() { return bench_set::Build(bench_set::SPARSE); }
std::vector<std::string> SharedDense() { return bench_set::Build(bench_set::DENSE); }

std::vector<std::string> SampleSet()
{
    const fs::path dir = fs::path(BenchDir()) / "window-sample";
    const fs::path vob = dir / "VIDEO_TS" / "VTS_01_1.VOB";
    if (!fs::exists(vob)) {
        const std::string cmd = "'" TESSERA_SOURCE_DIR "/scripts/make-sample.sh' '" + dir.string() + "' >/dev/null";
        if (std::system(cmd.c_str()) != 0) return {};
    }
    return {vob.string()};
}

// Runs the window's events until `done` holds; false after `limitMs`.
bool PumpUntil(const std::function<bool()>& done, double limitMs = 60000)
{
    const auto start = Clock::now();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (std::chrono::duration<double, std::milli>(Clock::now() - start).count() > limitMs) return false;
    }
    return true;
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// The processor time of this thread, in milliseconds: beside the wall time,
// it tells the work done from the wait for a core on a loaded machine.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A shown main window with its settings in a folder of the benchmark's own.
struct Window {
    Window()
    {
        const std::string settings = BenchDir() + "/window-settings";
        fs::create_directories(settings);
        setenv("APPDATA", settings.c_str(), 1);
        dlg = std::make_unique<CTesseraDlg>();
        // A message goes to the standard output: a modal box would stop the run.
        g_errorSink.store(&DefaultSink);
        dlg->show();
        PumpUntil([&] { return dlg->windowHandle() && dlg->windowHandle()->isExposed(); }, 5000);
    }
    ~Window()
    {
        Stop();
        dlg.reset();
    }
    // Asks a running scan to stop, as Esc does, and lets it end.
    void Stop()
    {
        dlg->abortRequested.store(true);
        PumpUntil([&] { return dlg->jobRunning.load() == 0; });
    }
    bool Painted(uint64_t after) const
    {
        return dlg->currentSpu && dlg->PaintedOverlayGeneration() > after &&
               dlg->PaintedOverlayGeneration() == dlg->OverlayGeneration();
    }
    std::unique_ptr<CTesseraDlg> dlg;
};

using SetMaker = std::vector<std::string> (*)();

void DropToFirstSpu(benchmark::State& state, SetMaker makeSet)
{
    const std::vector<std::string> paths = makeSet();
    if (paths.empty()) {
        state.SkipWithError("no set (ffmpeg, spumux or dvdauthor failed?)");
        return;
    }
    Window w;
    std::vector<double> times;
    int scanStillRunning = 0, withPicture = 0, missed = 0;
    for (auto _ : state) {
        w.Stop();
        const uint64_t before = w.dlg->OverlayGeneration();
        const auto t0 = Clock::now();
        w.dlg->OnDropFiles(paths);
        const bool shown = PumpUntil([&] { return w.Painted(before); }, 10000);
        const auto t1 = Clock::now();
        if (!shown) {
            ++missed;
            continue;
        }
        times.push_back(Ms(t0, t1));
        scanStillRunning += w.dlg->jobState.load() == JOB_SCANNING;
        withPicture += w.dlg->preview->LastPicture() != nullptr;
    }
    const double runs = static_cast<double>(times.size());
    state.counters["first_spu_median_ms"] = Median(times);
    state.counters["first_spu_max_ms"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    state.counters["still_scanning_share"] = runs ? scanStillRunning / runs : 0;
    state.counters["decoded_picture_share"] = runs ? withPicture / runs : 0;
    state.counters["missed"] = missed;
    state.counters["set_MiB"] = static_cast<double>(bench_set::SetBytes(paths)) / (1 << 20);
}

// `width` x `height`: the window's size (0: as its template makes it); the
// extra room goes to the picture.
void KeyRightToNextSpu(benchmark::State& state, SetMaker makeSet, int width = 0, int height = 0)
{
    const std::vector<std::string> paths = makeSet();
    if (paths.empty()) {
        state.SkipWithError("no set (ffmpeg, spumux or dvdauthor failed?)");
        return;
    }
    Window w;
    if (width > 0) {
        w.dlg->resize(width, height);
        PumpUntil([&] { return w.dlg->size() == QSize(width, height); }, 5000);
    }
    w.dlg->OnDropFiles(paths);
    PumpUntil([&] { return w.dlg->jobRunning.load() == 0; });
    // The whole set in the selection, the first SPU shown.
    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QCoreApplication::sendEvent(w.dlg.get(), &f5);
    PumpUntil([&] { return w.Painted(0); }, 5000);
    const int count = w.dlg->selectionCount.load();
    if (count < 2) {
        state.SkipWithError("fewer than two SPUs in the selection");
        return;
    }
    std::vector<double> times;
    int missed = 0, key = Qt::Key_Right;
    for (auto _ : state) {
        const int at = w.dlg->positionSlider->value();
        // Back and forth at the ends of the selection.
        if (at >= count - 1) key = Qt::Key_Left;
        if (at <= 0) key = Qt::Key_Right;
        const uint64_t before = w.dlg->OverlayGeneration();
        const auto t0 = Clock::now();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(w.dlg.get(), &press);
        const bool shown = PumpUntil([&] { return w.Painted(before); }, 5000);
        const auto t1 = Clock::now();
        if (!shown || w.dlg->positionSlider->value() == at) {
            ++missed;
            continue;
        }
        times.push_back(Ms(t0, t1));
    }
    state.counters["window_w"] = w.dlg->width();
    state.counters["window_h"] = w.dlg->height();
    state.counters["video_w"] = w.dlg->videoRect.width();
    state.counters["video_h"] = w.dlg->videoRect.height();
    state.counters["next_spu_median_ms"] = Median(times);
    state.counters["next_spu_max_ms"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    state.counters["spus"] = count;
    state.counters["missed"] = missed;
}

// One composition of the largest SPU the bitmap holds (720 x 576, every
// code in stripes) over its picture, and its paint.
void ComposeFullAreaSpu(benchmark::State& state)
{
    const fs::path dir = fs::path(BenchDir()) / "window-full-area";
    fs::create_directories(dir);
    fixtures::SpuDesc d;
    d.image.width = 720;
    d.image.height = 576;
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x) d.image.codes.push_back(static_cast<uint8_t>((x / 9 + y / 7) % 4));
    d.contrasts[0] = 4;
    fixtures::TitleSetDesc desc;
    desc.spus.push_back({});
    desc.spus[0].bytes = fixtures::EncodeSpu(d);
    const fixtures::TitleSetRecord set = fixtures::WriteTitleSet(dir.string(), desc);

    Window w;
    for (const std::string& p : set.vobPaths) w.dlg->AddFile(p.c_str(), false);
    w.dlg->Scan();
    QCoreApplication::processEvents();
    w.dlg->preview->OpenFiles(set.vobPaths[0].c_str(), true, true);
    if (w.dlg->spuCount.load() != 1) {
        state.SkipWithError("the SPU was not found");
        return;
    }
    CSubpic* spu = w.dlg->Spu(0);
    {
        std::lock_guard<std::recursive_mutex> hold(IndexBitmapLock());
        spu->Decode();
    }
    w.dlg->currentSpu = spu;
    std::vector<double> times;
    for (auto _ : state) {
        const uint64_t before = w.dlg->OverlayGeneration();
        const auto t0 = Clock::now();
        w.dlg->DrawOverlay(false);
        PumpUntil([&] { return w.Painted(before); }, 5000);
        times.push_back(Ms(t0, Clock::now()));
    }
    state.counters["compose_paint_median_ms"] = Median(times);
    state.counters["overlay_w"] = w.dlg->OverlayRect().width();
    state.counters["overlay_h"] = w.dlg->OverlayRect().height();
}


// The caption table over the shared dense set (about 15,000 SPUs): a sort by
// start time, a sort by rows, and a page scrolled and painted (its pictures
// not made yet: the paint only asks for them); then the rounds that make the
// page's pictures after it, each painted, and a page painted again with its
// pictures at hand.
void CaptionTable(benchmark::State& state)
{
    const std::vector<std::string> paths = SharedDense();
    if (paths.empty()) {
        state.SkipWithError("no set");
        return;
    }
    Window w;
    w.dlg->resize(1500, 860);
    w.dlg->OnDropFiles(paths);
    PumpUntil([&] { return w.dlg->jobRunning.load() == 0; });
    w.dlg->ToggleCaptionTable();
    QCoreApplication::processEvents();
    CCaptionTableModel* model = w.dlg->captionTable->Model();
    QTableView* view = w.dlg->captionTable->View();
    CCaptionTableDelegate* delegate = w.dlg->captionTable->Delegate();
    std::vector<double> byStart, byRows, page, pageCpu, pictures, rounds, again;
    for (auto _ : state) {
        auto t0 = Clock::now();
        view->sortByColumn(CCaptionTableModel::COL_START, Qt::AscendingOrder);
        view->viewport()->repaint();
        byStart.push_back(Ms(t0, Clock::now()));
        t0 = Clock::now();
        view->sortByColumn(CCaptionTableModel::COL_ROWS, Qt::DescendingOrder);
        view->viewport()->repaint();
        byRows.push_back(Ms(t0, Clock::now()));
        QScrollBar* bar = view->verticalScrollBar();
        for (int k = 0; k < 20; ++k) {
            t0 = Clock::now();
            const double cpu0 = ThreadCpuMs();
            bar->setValue(bar->value() + bar->pageStep());
            view->viewport()->repaint();
            page.push_back(Ms(t0, Clock::now()));
            pageCpu.push_back(ThreadCpuMs() - cpu0);
            // The pictures, a round at a time, as the event loop runs them.
            const auto made = Clock::now();
            while (delegate->PendingPictures() > 0) {
                t0 = Clock::now();
                delegate->MakePictures(CCaptionTableDelegate::ROUND_MS);
                view->viewport()->repaint();
                rounds.push_back(Ms(t0, Clock::now()));
            }
            pictures.push_back(Ms(made, Clock::now()));
            t0 = Clock::now();
            view->viewport()->update();
            view->viewport()->repaint();
            again.push_back(Ms(t0, Clock::now()));
        }
    }
    state.counters["rows"] = model->rowCount();
    state.counters["sort_start_median_ms"] = Median(byStart);
    state.counters["sort_start_max_ms"] = *std::max_element(byStart.begin(), byStart.end());
    state.counters["sort_rows_median_ms"] = Median(byRows);
    state.counters["sort_rows_max_ms"] = *std::max_element(byRows.begin(), byRows.end());
    state.counters["page_median_ms"] = Median(page);
    state.counters["page_max_ms"] = *std::max_element(page.begin(), page.end());
    state.counters["page_cpu_median_ms"] = Median(pageCpu);
    state.counters["page_cpu_max_ms"] = *std::max_element(pageCpu.begin(), pageCpu.end());
    state.counters["page_pictures_median_ms"] = Median(pictures);
    state.counters["page_pictures_max_ms"] = *std::max_element(pictures.begin(), pictures.end());
    state.counters["picture_round_max_ms"] = rounds.empty() ? 0 : *std::max_element(rounds.begin(), rounds.end());
    state.counters["page_again_median_ms"] = Median(again);
    state.counters["page_again_max_ms"] = *std::max_element(again.begin(), again.end());
}

}  // namespace

BENCHMARK(CaptionTable)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(ComposeFullAreaSpu)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DropToFirstSpu, sample, &SampleSet)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DropToFirstSpu, shared_sparse_2GiB, &SharedSparse)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DropToFirstSpu, shared_dense_2GiB, &SharedDense)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DropToFirstSpu, video_dense_2GiB, &DenseSet)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KeyRightToNextSpu, sample, &SampleSet)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KeyRightToNextSpu, shared_dense_2GiB, &SharedDense)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KeyRightToNextSpu, video_dense_2GiB, &DenseSet)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KeyRightToNextSpu, dense_captions, &DenseCaptions)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KeyRightToNextSpu, dense_captions_1920x1080, &DenseCaptions, 1920, 1080)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KeyRightToNextSpu, sample_1920x1080, &SampleSet, 1920, 1080)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KeyRightToNextSpu, shared_dense_2GiB_1920x1080, &SharedDense, 1920, 1080)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KeyRightToNextSpu, video_dense_2GiB_1920x1080, &DenseSet, 1920, 1080)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

// The application lives in main: a static one outlives Qt's own globals and
// crashes at exit.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
