// The scan of a 2 GiB disc image against the scan of the same VOB files as a
// folder, in the same run and each state of the page cache: the goal is the
// image within 5 % of the folder.
//
// The image is made once with genisoimage from the benchmarks' set (bench_set.h),
// with a small file beside VIDEO_TS so that the VOB files start, as on a real
// disc, at no multiple of 2 MiB of the image (their start is printed).
// Each round scans the folder and the image (a whole scan job: catalog, files
// added, Scan, catalog destroyed), in turn first, in the page-cache state of
// the round:
//   folios:  both evicted, then read back with `cat` (large folios), again
//            (the other read first) until their mean folio sizes are within
//            5 % of each other, at most 6 times;
//   written: copies of both written afresh (in <set>-image/written, once
//            for the state): the folios that the writes left;
//   pages:   both evicted, then read back one 4 KB page at a time with
//            readahead off (single pages);
//   cold:    both evicted before each scan.
// TESSERA_BENCH_STATES (a comma list, default "folios,written,pages,cold"),
// TESSERA_BENCH_ROUNDS (default 7), TESSERA_BENCH_SET=sparse|dense,
// TESSERA_BENCH_WAY=map|read and TESSERA_BENCH_THREADS=N as for bench_scan.
// TESSERA_BENCH_KEEP_IMAGE=1 keeps the image for the next run (else it is
// deleted at the end: it takes 2 GiB).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_set.h"
#include "catalog/subpiccatalog.h"
#include "common/setfile.h"
#include "common/sinks.h"

namespace fs = std::filesystem;

namespace {

ScanWay g_forceWay = SCAN_WAY_AUTO;
int g_forceThreads = 0;

void Quiet(const char*) {}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Scan {
    double seconds = 0;
    int spus = 0;
    std::string way;
    int threads = 0;
};

Scan TimedScan(const std::vector<std::string>& paths)
{
    Scan out;
    const auto t = std::chrono::steady_clock::now();
    {
        CSubpicCatalog catalog;
        catalog.scanWay = g_forceWay;
        catalog.scanThreads = g_forceThreads;
        for (const auto& p : paths) catalog.AddFile(p.c_str(), false);
        catalog.Scan();
        out.spus = catalog.spuCount.load();
        out.way = catalog.scanWayWhy;
        out.threads = catalog.scanThreadsUsed;
    }
    out.seconds = Seconds(t);
    return out;
}

void Evict(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void Cat(const std::string& file) { (void)std::system(("cat '" + file + "' > /dev/null").c_str()); }

void ReadBackInPages(const std::string& file)
{
    std::vector<char> page(4096);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    for (off_t at = 0; ::pread(fd, page.data(), page.size(), at) > 0; at += static_cast<off_t>(page.size())) {
    }
    ::close(fd);
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The image of the set: VIDEO_TS with hard links to the set's files (no
// copy on the disk but the image), and a file before it.
std::string MakeImage(const std::vector<std::string>& set, const std::string& name)
{
    const std::string dir = std::string(TESSERA_BENCH_DIR) + "/" + name + "-image";
    const std::string image = dir + "/disc.iso";
    int64_t want = 0;
    for (const auto& p : set) want += static_cast<int64_t>(fs::file_size(p));
    std::error_code ec;
    if (fs::exists(image, ec) && static_cast<int64_t>(fs::file_size(image, ec)) > want) return image;
    fs::remove_all(dir, ec);
    fs::create_directories(dir + "/root/VIDEO_TS");
    for (const auto& p : set) fs::create_hard_link(p, dir + "/root/VIDEO_TS/" + fs::path(p).filename().string());
    {
        // 300 KB of notes: the VOB files then start off any 2 MiB boundary.
        std::FILE* notes = std::fopen((dir + "/root/A_NOTES.TXT").c_str(), "wb");
        if (notes) {
            const std::vector<char> text(300001, 'n');
            std::fwrite(text.data(), 1, text.size(), notes);
            std::fclose(notes);
        }
    }
    std::printf("Making the image with genisoimage...\n");
    std::fflush(stdout);
    const std::string command = "genisoimage -quiet -udf -o '" + image + ".part' '" + dir + "/root' && mv '" + image +
                                ".part' '" + image + "'";
    if (std::system(command.c_str()) != 0) return "";
    fs::remove_all(dir + "/root", ec);
    return image;
}

struct StateRun {
    std::string name;
    std::vector<double> folder, image;
    Scan lastFolder, lastImage;
    // Of the folder's files and of the image: the share in the page cache
    // (the least of before and after the rounds) and the mean folio size.
    double folderResident = 0, imageResident = 0;
    double folderFolioKb = -1, imageFolioKb = -1;
    int readBacks = 0;  // folios: the read-backs it took to give both one folio size
};

// The folder's files and the image written afresh under `dir`: the same
// bytes, in the folios their writes leave.
void WriteCopies(const std::string& dir, std::vector<std::string>& set, std::string& image,
                 std::vector<std::string>& inImage)
{
    fs::create_directories(dir);
    std::vector<std::string> copies;
    for (const auto& p : set) {
        copies.push_back(dir + "/" + fs::path(p).filename().string());
        fs::copy_file(p, copies.back(), fs::copy_options::overwrite_existing);
    }
    const std::string copy = dir + "/disc.iso";
    fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
    for (auto& p : inImage) p = copy + "/VIDEO_TS/" + fs::path(p).filename().string();
    set = copies;
    image = copy;
}

StateRun Measure(const std::string& state, std::vector<std::string> set, std::string image,
                 std::vector<std::string> inImage, int rounds)
{
    StateRun run;
    run.name = state;
    if (state == "written") WriteCopies(fs::path(image).parent_path().string() + "/written", set, image, inImage);
    std::vector<std::string> files = set;
    files.push_back(image);
    const bool cold = state == "cold";
    // The warm states hold for the whole state: a scan leaves the pages as
    // it found them.
    if (state != "written")
        for (const auto& f : files) Evict(f);
    if (state == "pages")
        for (const auto& f : files) ReadBackInPages(f);
    if (!cold) {
        run.folderFolioKb = bench_set::MeanFolioKb(set);
        run.imageFolioKb = bench_set::MeanFolioKb({image});
    }
    // Read back by cat, the kernel gives large folios where it finds free
    // memory of their size: on a busy machine the file read last may get
    // smaller ones. The folder and the image are read back, in turn first,
    // until their folios are of one size within 5 %.
    for (int attempt = 0; state == "folios" && attempt < 6; ++attempt) {
        for (const auto& f : files) Evict(f);
        if (attempt % 2 == 0) Cat(image);
        for (const auto& f : set) Cat(f);
        if (attempt % 2 == 1) Cat(image);
        run.folderFolioKb = bench_set::MeanFolioKb(set);
        run.imageFolioKb = bench_set::MeanFolioKb({image});
        run.readBacks = attempt + 1;
        if (std::abs(run.imageFolioKb - run.folderFolioKb) <= 0.05 * run.folderFolioKb) break;
    }
    run.folderResident = bench_set::ResidentShare(set);
    run.imageResident = bench_set::ResidentShare({image});
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            const bool ofImage = (k == 0) == (r % 2 == 1);
            if (cold)
                for (const auto& f : files) Evict(f);
            const Scan s = TimedScan(ofImage ? inImage : set);
            (ofImage ? run.image : run.folder).push_back(s.seconds);
            (ofImage ? run.lastImage : run.lastFolder) = s;
        }
    }
    if (!cold) {
        run.folderResident = std::min(run.folderResident, bench_set::ResidentShare(set));
        run.imageResident = std::min(run.imageResident, bench_set::ResidentShare({image}));
    }
    return run;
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
    const std::vector<std::string> set = bench_set::Build(desc);
    const std::string image = MakeImage(set, desc.name);
    if (image.empty()) {
        std::fprintf(stderr, "genisoimage could not make the image\n");
        return 1;
    }
    std::vector<std::string> inImage;
    for (const auto& p : set) inImage.push_back(image + "/VIDEO_TS/" + fs::path(p).filename().string());
    std::printf("%s set: %.2f GiB in %zu files; image %s, %.2f GiB\n", dense ? "Dense" : "Sparse",
                static_cast<double>(bench_set::SetBytes(set)) / double(1 << 30), set.size(), image.c_str(),
                static_cast<double>(fs::file_size(image)) / double(1 << 30));
    for (const auto& p : inImage) {
        const int fd = OpenSetFile(p.c_str(), O_RDONLY);
        if (fd < 0) {
            std::fprintf(stderr, "%s cannot be opened in the image\n", p.c_str());
            return 1;
        }
        const FileSpan span = SpanOf(fd);
        CloseSetFile(fd);
        std::printf("  %s at byte %lld of the image (%lld KiB past a 2 MiB boundary)\n", fs::path(p).filename().c_str(),
                    static_cast<long long>(span.base), static_cast<long long>(span.base % (2 << 20) / 1024));
    }

    std::vector<std::string> states;
    const char* list = std::getenv("TESSERA_BENCH_STATES");
    std::stringstream in(list ? list : "folios,written,pages,cold");
    for (std::string s; std::getline(in, s, ',');)
        if (s == "folios" || s == "written" || s == "pages" || s == "cold") states.push_back(s);
    const char* roundsText = std::getenv("TESSERA_BENCH_ROUNDS");
    const int rounds = roundsText && std::atoi(roundsText) > 0 ? std::atoi(roundsText) : 7;

    std::printf("Scan job of the folder's files and of the image's, %d rounds per state, each first in turn; %d "
                "cores for this process\n",
                rounds, CSubpicCatalog::CoresForScan());
    bool met = true;
    for (const std::string& state : states) {
        const StateRun run = Measure(state, set, image, inImage, rounds);
        const double folder = Median(run.folder), inside = Median(run.image);
        std::vector<double> ratios;
        for (size_t k = 0; k < run.folder.size() && k < run.image.size(); ++k)
            ratios.push_back(run.image[k] / run.folder[k]);
        const double ratio = inside / folder;
        met = met && ratio <= 1.05;
        const auto folio = [](double kb) {
            return kb > 0 ? std::to_string(static_cast<int>(kb + 0.5)) + " KB folios" : std::string("folios unknown");
        };
        if (state == "cold")
            std::printf("  state cold (evicted before each scan: %.1f %% and %.1f %% left)\n", 100 * run.folderResident,
                        100 * run.imageResident);
        else
            std::printf("  state %s: in the page cache %.0f %% of the folder (%s), %.0f %% of the image (%s)%s\n",
                        state.c_str(), 100 * run.folderResident, folio(run.folderFolioKb).c_str(),
                        100 * run.imageResident, folio(run.imageFolioKb).c_str(),
                        run.readBacks > 1 ? (", after " + std::to_string(run.readBacks) + " read-backs").c_str() : "");
        std::printf("    folder median %.3f s, %d SPUs, %s, %d thread%s\n", folder, run.lastFolder.spus,
                    run.lastFolder.way.c_str(), run.lastFolder.threads, run.lastFolder.threads == 1 ? "" : "s");
        std::printf("    image  median %.3f s, %d SPUs, %s, %d thread%s\n", inside, run.lastImage.spus,
                    run.lastImage.way.c_str(), run.lastImage.threads, run.lastImage.threads == 1 ? "" : "s");
        std::printf("    image / folder %.3f (target <= 1.05: %s); per round %.3f to %.3f\n", ratio,
                    ratio <= 1.05 ? "met" : "NOT met", *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
        if (run.lastFolder.spus != run.lastImage.spus) std::printf("    the SPU counts DIFFER\n");
    }
    std::error_code ec;
    fs::remove_all(fs::path(image).parent_path() / "written", ec);
    if (!std::getenv("TESSERA_BENCH_KEEP_IMAGE")) fs::remove_all(fs::path(image).parent_path(), ec);
    return met ? 0 : 1;
}
