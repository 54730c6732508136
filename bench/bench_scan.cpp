// The scan's time against `cat` and against two single-thread readers of
// the limit on the same files in the same run, in each state of the page
// cache, and the scan's peak memory.
//
// The readers compared, each on the whole set:
//   scan:  one whole scan job (catalog built, files added, Scan, catalog
//          destroyed), as the program runs it, on the way of reading and the
//          threads it picks (printed with each state);
//   cat:   `cat FILES > /dev/null`, with its fork and exec;
//   touch: a reader that maps each file whole and reads only the three bytes
//          of each pack that classify it (bytes 17 and 22 and the sub-stream
//          byte): the least a reader of the mapped files can do;
//   read:  a reader that preads each file 1 MiB at a time into one buffer
//          and reads the same three bytes per pack: the least a copying
//          reader can do.
// Goals: warm, the scan at most 0.5 x cat with 8 cores, never above 1 x cat,
// and at most 1.5 x the faster of touch and read; cold, at most 1.05 x cat.
//
// Page-cache states (TESSERA_BENCH_STATES, a comma list; default all three
// warm ones):
//   folios:    the set evicted, then read back with `cat`: readahead puts it
//              in large folios (2 MB here), which a mapping takes whole;
//   written:   a copy of the set written afresh (<set>-written-copy, written
//              again with the same bytes for each run): the folios that the
//              writes left (64 KB here);
//   pages:     the copy evicted, then read back one 4 KB page at a time with
//              readahead off: single 4 KB pages, as memory pressure leaves
//              them (a copy: the pages of the shared set that another
//              program maps cannot be evicted);
//   cold:      the set evicted before each run of each reader.
// The state found is reported from the folios that hold the set (the mean
// folio size over sampled pages, from /proc/self/pagemap and
// /proc/kpageflags; root only) and from the ratio touch / cat.
//
// TESSERA_BENCH_ROUNDS sets the rounds per state (default 7); each round runs
// the four readers in a rotating order. TESSERA_BENCH_SET picks "sparse"
// (default) or "dense"; TESSERA_BENCH_WAY=map|read and
// TESSERA_BENCH_THREADS=N force the scan's way and threads;
// TESSERA_BENCH_DEMUX=1 also counts the SPUs of each stream with
// libavformat's MPEG-PS demuxer; TESSERA_BENCH_FFMPEG=1 times ffmpeg's copy
// of the subtitle streams.
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_set.h"
#include "catalog/subpiccatalog.h"
#include "common/sinks.h"
#include "spu/subpic.h"

namespace {

std::vector<std::string> g_paths;
int g_spus = 0;
int64_t g_spuBytes = 0;
std::vector<int> g_streamCounts;
// What the last scan did, and what the bench asks of it.
std::string g_scanWay;
int g_scanThreads = 0;
ScanWay g_forceWay = SCAN_WAY_AUTO;
int g_forceThreads = 0;

void SetUp(CSubpicCatalog& catalog)
{
    catalog.scanWay = g_forceWay;
    catalog.scanThreads = g_forceThreads;
}

void Quiet(const char*) {}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string CatCommand(const std::vector<std::string>& paths)
{
    std::string command = "cat";
    for (const auto& p : paths) command += " " + p;
    return command + " > /dev/null";
}

// Drops the files' pages from the page cache (they are clean: nothing writes
// them), so that the next read comes from the disk.
void Evict(const std::vector<std::string>& paths)
{
    for (const auto& p : paths) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Reads the files back one page at a time with readahead off: the page
// cache then holds them in single pages.
void ReadBackInPages(const std::vector<std::string>& paths)
{
    std::vector<char> page(4096);
    for (const auto& p : paths) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
        for (off_t at = 0; ::pread(fd, page.data(), page.size(), at) > 0; at += static_cast<off_t>(page.size())) {
        }
        ::close(fd);
    }
}

double TimedScan(const std::vector<std::string>& paths)
{
    const auto t = std::chrono::steady_clock::now();
    {
        CSubpicCatalog catalog;
        SetUp(catalog);
        for (const auto& p : paths) catalog.AddFile(p.c_str(), false);
        catalog.Scan();
        g_scanWay = catalog.scanWayWhy;
        g_scanThreads = catalog.scanThreadsUsed;
        g_spus = catalog.spuCount.load();
        g_streamCounts.clear();
        for (int st = 0; st <= catalog.maxStream.load(); ++st) g_streamCounts.push_back(catalog.streamSpuCount[st]);
    }
    return Seconds(t);
}

double TimedCat(const std::vector<std::string>& paths)
{
    const auto t = std::chrono::steady_clock::now();
    if (std::system(CatCommand(paths).c_str()) != 0) return -1;
    return Seconds(t);
}

double TimedTouch(const std::vector<std::string>& paths)
{
    const auto t = std::chrono::steady_clock::now();
    unsigned sum = 0;
    for (const auto& p : paths) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        const off_t size = ::lseek(fd, 0, SEEK_END);
        void* map = size > 0 ? ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        ::close(fd);
        if (map == MAP_FAILED) return -1;
        const auto* bytes = static_cast<const uint8_t*>(map);
        for (off_t at = 0; at + PACK_SIZE <= size; at += PACK_SIZE) {
            const uint8_t* pack = bytes + at;
            sum += pack[17] + pack[23 + pack[22]];
        }
        ::munmap(map, static_cast<size_t>(size));
    }
    if (sum == 1) std::puts("");  // keeps the reads
    return Seconds(t);
}

double TimedRead(const std::vector<std::string>& paths)
{
    constexpr size_t BLOCK = 1 << 20;
    auto* buffer = static_cast<uint8_t*>(::operator new(BLOCK, std::align_val_t{4096}));
    const auto t = std::chrono::steady_clock::now();
    unsigned sum = 0;
    for (const auto& p : paths) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        off_t at = 0;
        for (ssize_t n; (n = ::pread(fd, buffer, BLOCK, at)) > 0; at += n) {
            for (ssize_t k = 0; k + PACK_SIZE <= n; k += PACK_SIZE) {
                const uint8_t* pack = buffer + k;
                sum += pack[17] + pack[23 + pack[22]];
            }
        }
        ::close(fd);
    }
    const double seconds = Seconds(t);
    ::operator delete(buffer, std::align_val_t{4096});
    if (sum == 1) std::puts("");  // keeps the reads
    return seconds;
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Best(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double Worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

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
// what the process held before (file pages of the mapped window included),
// and what the catalog holds at the end.
void FirstScan()
{
    const long rssBefore = StatusKb("VmRSS");
    const bool peakReset = ResetPeakRss();
    const size_t heapBefore = mallinfo2().uordblks + mallinfo2().hblkhd;

    const auto t = std::chrono::steady_clock::now();
    auto* catalog = new CSubpicCatalog;
    SetUp(*catalog);
    for (const auto& p : g_paths) catalog->AddFile(p.c_str(), false);
    catalog->Scan();
    const double seconds = Seconds(t);

    const long peak = StatusKb("VmHWM");
    const struct mallinfo2 heap = mallinfo2();
    const size_t heapAfter = heap.uordblks + heap.hblkhd;
    const int n = catalog->spuCount.load();
    // The catalog object itself (its file names among other things) is
    // counted apart: it does not grow with the set.
    double ownBytes = 0;
    for (int k = 0; k < n; ++k) ownBytes += catalog->Spu(k)->size;
    g_spuBytes = static_cast<int64_t>(ownBytes);
    double tables = static_cast<double>(catalog->allSpus.BytesHeld() + catalog->selection.BytesHeld() +
                                        catalog->vcids.BytesHeld());
    for (const auto& list : catalog->streamSpus) tables += static_cast<double>(list.BytesHeld());
    // The SPUs, their bytes and tables lie in the catalog's arena (mapped
    // chunks, beside the heap): what it handed out counts.
    const double held = static_cast<double>(heapAfter - heapBefore) - sizeof(CSubpicCatalog) +
                        static_cast<double>(catalog->spuBytes.BytesTaken());

    std::printf("First scan of the process: %.3f s, %d SPUs, %.1f MB of SPU bytes; %s, %d thread%s\n", seconds, n,
                ownBytes / 1e6, catalog->scanWayWhy, catalog->scanThreadsUsed,
                catalog->scanThreadsUsed == 1 ? "" : "s");
    delete catalog;
    // The bound: the SPUs' bytes, 512 bytes per SPU, and the window the scan
    // maps or reads at a time.
    const double boundKb = (ownBytes + 512.0 * n + static_cast<double>(CSubpicCatalog::SCAN_WINDOW)) / 1024.0;
    if (peakReset)
        std::printf("Peak RSS of the scan: %ld KB above the %ld KB the process held before; bound (SPU bytes + 512 "
                    "B per SPU + the %d MiB window) %.0f KB: %s\n",
                    peak - rssBefore, rssBefore, static_cast<int>(CSubpicCatalog::SCAN_WINDOW >> 20), boundKb,
                    static_cast<double>(peak - rssBefore) <= boundKb ? "within" : "NOT within");
    else
        std::printf("Peak RSS: %ld KB (clear_refs not writable: peak of the whole process)\n", peak);
    std::printf("Heap held for the set after the scan: %.0f KB, of it the SPUs' own bytes %.0f KB and the lists' "
                "segments %.0f KB; beyond its own bytes, %.0f bytes per SPU (lists included, target <= 512)\n",
                held / 1024.0, ownBytes / 1024.0, tables / 1024.0, n ? (held - ownBytes) / n : 0.0);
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
    const int n = v ? std::atoi(v) : 7;
    return n > 0 ? n : 7;
}

// The copy of the set for the "written" state: the same bytes, written
// afresh each time (a new file renamed over the old one), under a lock of the
// copy's own (the benchmarks' set lock may be held by whoever runs this).
// Never the shared set itself.
std::vector<std::string> WrittenCopy(const std::string& setName)
{
    const std::string dir = std::string(TESSERA_BENCH_DIR) + "/" + setName + "-written-copy";
    std::filesystem::create_directories(dir);
    const int lock = ::open((dir + "/.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    std::vector<std::string> copies;
    for (const auto& p : g_paths) {
        const std::string copy = dir + "/" + std::filesystem::path(p).filename().string();
        const std::string part = copy + ".part";
        std::filesystem::copy_file(p, part, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(part, copy);
        copies.push_back(copy);
    }
    if (lock >= 0) ::close(lock);
    return copies;
}

struct StateRun {
    std::string name;
    double folioKb = -1;
    double resident = 0;
    std::vector<double> scan, cat, touch, read;
    std::string way;
    int threads = 0;
};

// Rounds of the three readers in one state, in a rotating order so that no
// reader always runs first after the state was set.
StateRun Measure(const std::string& state, const std::string& setName, int rounds)
{
    StateRun run;
    run.name = state;
    std::vector<std::string> paths = g_paths;
    const bool cold = state == "cold";
    // The copy for the states that need the pages of this process alone:
    // another program that maps the shared set keeps its pages from being
    // evicted.
    if (state == "written" || state == "pages") paths = WrittenCopy(setName);
    if (state != "written") Evict(paths);
    if (state == "folios") (void)std::system(CatCommand(paths).c_str());
    if (state == "pages") ReadBackInPages(paths);
    run.folioKb = cold ? -1 : bench_set::MeanFolioKb(paths);
    run.resident = bench_set::ResidentShare(paths);
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 4; ++k) {
            const int which = (r + k) % 4;
            if (cold) Evict(paths);
            if (which == 0) run.scan.push_back(TimedScan(paths));
            if (which == 1) run.cat.push_back(TimedCat(paths));
            if (which == 2) run.touch.push_back(TimedTouch(paths));
            if (which == 3) run.read.push_back(TimedRead(paths));
        }
    }
    run.way = g_scanWay;
    run.threads = g_scanThreads;
    if (!cold) run.resident = std::min(run.resident, bench_set::ResidentShare(paths));
    return run;
}

void Report(const StateRun& run, double bytes)
{
    auto line = [bytes](const char* name, const std::vector<double>& v) {
        const double median = Median(v);
        std::printf("    %-5s median %.3f s (%5.2f GB/s), best %.3f s, worst %.3f s\n", name, median,
                    median > 0 ? bytes / median / 1e9 : 0.0, Best(v), Worst(v));
    };
    const double scan = Median(run.scan), cat = Median(run.cat), touch = Median(run.touch),
                 read = Median(run.read);
    std::printf("  state %s", run.name.c_str());
    if (run.name == "cold")
        std::printf(" (the set evicted before each run: %.1f %% of it left in the page cache)\n", 100 * run.resident);
    else
        std::printf(": found %.0f %% of the set in the page cache, in folios of %s; touch / cat %.2f\n",
                    100 * run.resident,
                    run.folioKb > 0 ? (std::to_string(static_cast<int>(run.folioKb + 0.5)) + " KB on average").c_str()
                                    : "unknown size (kpageflags not readable)",
                    cat > 0 ? touch / cat : 0.0);
    std::printf("    scan way: %s, %d thread%s\n", run.way.c_str(), run.threads, run.threads == 1 ? "" : "s");
    line("scan", run.scan);
    line("cat", run.cat);
    line("touch", run.touch);
    line("read", run.read);
    std::vector<double> toCat, toLimit;
    for (size_t k = 0; k < run.scan.size() && k < run.cat.size() && k < run.touch.size() && k < run.read.size();
         ++k) {
        toCat.push_back(run.scan[k] / run.cat[k]);
        toLimit.push_back(run.scan[k] / std::min(run.touch[k], run.read[k]));
    }
    const double limit = std::min(touch, read);
    if (run.name == "cold") {
        std::printf("    scan / cat %.3f (target <= 1.05: %s); per round %.3f to %.3f\n", scan / cat,
                    scan / cat <= 1.05 ? "met" : "NOT met", Best(toCat), Worst(toCat));
    } else {
        std::printf("    scan / cat %.3f (target <= 0.5 with 8 cores: %s; never above 1: %s); per round %.3f to "
                    "%.3f\n",
                    scan / cat, scan <= 0.5 * cat ? "met" : "NOT met", Worst(toCat) <= 1 ? "met" : "NOT met",
                    Best(toCat), Worst(toCat));
        std::printf("    scan / min(touch, read) %.3f (target <= 1.5: %s); per round %.3f to %.3f\n", scan / limit,
                    scan <= 1.5 * limit ? "met" : "NOT met", Best(toLimit), Worst(toLimit));
    }
}

}  // namespace

int main()
{
    g_statusSink = Quiet;
    g_errorSink = Quiet;
    const char* which = std::getenv("TESSERA_BENCH_SET");
    const bool dense = which && std::string(which) == "dense";
    const bench_set::SetDesc& desc = dense ? bench_set::DENSE : bench_set::SPARSE;
    if (const char* way = std::getenv("TESSERA_BENCH_WAY"))
        g_forceWay = std::string(way) == "map" ? SCAN_WAY_MAP : std::string(way) == "read" ? SCAN_WAY_READ : SCAN_WAY_AUTO;
    if (const char* threads = std::getenv("TESSERA_BENCH_THREADS")) g_forceThreads = std::max(0, std::atoi(threads));
    g_paths = bench_set::Build(desc);
    const double bytes = static_cast<double>(bench_set::SetBytes(g_paths));
    std::printf("%s set: %.2f GiB in %zu files\n", dense ? "Dense" : "Sparse", bytes / double(1 << 30),
                g_paths.size());
    Evict(g_paths);
    (void)std::system(CatCommand(g_paths).c_str());
    FirstScan();

    std::vector<std::string> states;
    const char* list = std::getenv("TESSERA_BENCH_STATES");
    std::stringstream in(list ? list : "folios,written,pages");
    for (std::string s; std::getline(in, s, ',');)
        if (s == "folios" || s == "written" || s == "pages" || s == "cold") states.push_back(s);
    const int rounds = Rounds();
    std::vector<StateRun> runs;
    for (const std::string& s : states) runs.push_back(Measure(s, desc.name, rounds));

    std::printf("\nScan job (catalog, AddFile, Scan, destroy), `cat FILES > /dev/null`, the touch-only reader and "
                "the read reader, %d rounds per state; %d SPUs; %d cores for this process\n",
                rounds, g_spus, CSubpicCatalog::CoresForScan());
    for (const StateRun& run : runs) Report(run, bytes);

    if (std::getenv("TESSERA_BENCH_DEMUX")) {
        const std::vector<int> peer = DemuxerCounts();
        std::printf("SPUs per stream, scan / libavformat:");
        for (size_t st = 0; st < std::max(peer.size(), g_streamCounts.size()); ++st)
            std::printf(" 0x%zx %d/%d", 0x20 + st, st < g_streamCounts.size() ? g_streamCounts[st] : 0,
                        st < peer.size() ? peer[st] : 0);
        std::printf("%s\n", peer == g_streamCounts ? " (equal)" : " (DIFFERENT)");
    }
    if (std::getenv("TESSERA_BENCH_FFMPEG")) {
        std::string concat = "concat:";
        for (size_t i = 0; i < g_paths.size(); ++i) concat += (i ? "|" : "") + g_paths[i];
        const std::string command =
            "ffmpeg -v error -nostdin -i '" + concat + "' -map 0:s -c copy -f null - > /dev/null 2>&1";
        const auto t = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const double s = Seconds(t);
        std::printf("ffmpeg -map 0:s -c copy: %.3f s (%.2f GB/s)%s\n", s, bytes / s / 1e9, status ? " (failed)" : "");
    }
    return 0;
}
