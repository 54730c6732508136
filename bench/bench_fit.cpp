// The fit against the scan alone, on the 2 GiB sets (page-cached): the look
// at the film (24 pictures) and the plan and move of every SPU (the dry run
// of tessera-cli fit), each timed in the process after a scan, and
// tessera-cli fit end to end against tessera-cli info (which only scans).
//
// Each round runs, in turn: a scan with nothing after it; a scan and the
// look at the film; a scan and the fit of every SPU (--rows 70-505: every
// SPU of the sets crosses row 505 and moves); then the three commands. The
// summary gives the medians and what each adds to the scan. The targets: the
// look at the film at most 0.5 s beyond the scan, the fit of 15,000 SPUs at
// most 0.1 s.
//
// TESSERA_BENCH_ROUNDS sets the rounds (default 7); TESSERA_BENCH_SET picks
// "sparse", "dense" or "both" (default).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_set.h"
#include "catalog/subpiccatalog.h"
#include "common/sinks.h"
#include "common/types.h"
#include "spu/captionfit.h"
#include "spu/subpic.h"
#include "video/letterboxfinder.h"
#include "video/previewfiles.h"

namespace {

void Quiet(const char*) {}

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Round {
    double scan = 0;           // the scan alone
    double scanAndFind = 0;    // a scan, then the look at the film
    double find = 0;           // of which the look
    double scanAndFit = 0;     // a scan, then the plan and move of every SPU
    double fit = 0;            // of which the fit
    double decode = 0;         // of which the measure of every SPU
    double cliInfo = 0, cliFind = 0, cliFit = 0;
    int spus = 0, moved = 0, pictures = 0, first = 0, last = 0;
};

double Command(const std::string& command)
{
    const auto t = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return Since(t);
}

void ScanInto(CSubpicCatalog& catalog, const std::vector<std::string>& paths)
{
    for (const auto& p : paths) catalog.AddFile(p.c_str(), false);
    catalog.Scan();
}

Round RunRound(const std::vector<std::string>& paths, const std::string& files)
{
    Round r;
    {
        const auto t = Clock::now();
        CSubpicCatalog catalog;
        ScanInto(catalog, paths);
        r.scan = Since(t);
        r.spus = catalog.spuCount.load();
    }
    {
        const auto t = Clock::now();
        CSubpicCatalog catalog;
        ScanInto(catalog, paths);
        const auto f = Clock::now();
        CPreviewFiles pictures;
        pictures.OpenAll(paths);
        CLetterboxFinder finder;
        const CLetterboxFinder::Result found =
            finder.Find(pictures, CLetterboxFinder::DEFAULT_PICTURES, g_videoLines.load());
        r.find = Since(f);
        r.scanAndFind = Since(t);
        r.pictures = found.used;
        r.first = found.firstRow;
        r.last = found.lastRow;
    }
    {
        const auto t = Clock::now();
        CSubpicCatalog catalog;
        ScanInto(catalog, paths);
        const auto f = Clock::now();
        FitRules rules;
        rules.firstRow = 70;
        rules.lastRow = 505;
        rules.frameLines = g_videoLines.load();
        const CCaptionFit fit(rules);
        const int n = catalog.spuCount.load();
        // The visible rows and line tables of every SPU, as tessera-cli fit
        // measures them, on their own.
        std::vector<CSubpic*> all;
        for (int k = 0; k < n; ++k) all.push_back(catalog.Spu(k));
        CCaptionFit::MeasureAll(all);
        r.decode = Since(f);
        for (int k = 0; k < n; ++k) {
            CSubpic* spu = catalog.Spu(k);
            const FitPlan plan = fit.Plan(*spu, false);
            if (plan.result == FitResult::Moved && CCaptionFit::Apply(*spu, plan) == 0) ++r.moved;
        }
        r.fit = Since(f);
        r.scanAndFit = Since(t);
    }
    r.cliInfo = Command(std::string(TESSERA_CLI) + " info" + files);
    r.cliFind = Command(std::string(TESSERA_CLI) + " fit --detect" + files);
    r.cliFit = Command(std::string(TESSERA_CLI) + " fit --rows 70-505" + files);
    return r;
}

void Bench(const bench_set::SetDesc& desc, int rounds)
{
    const std::vector<std::string> paths = bench_set::Build(desc);
    std::string files;
    for (const auto& p : paths) files += " '" + p + "'";
    files += " >/dev/null 2>&1";
    // Into the page cache first.
    (void)std::system(("cat" + files).c_str());
    std::vector<Round> all;
    for (int i = 0; i < rounds; ++i) all.push_back(RunRound(paths, files));
    auto median = [&](double Round::*field) {
        std::vector<double> v;
        for (const Round& r : all) v.push_back(r.*field);
        return Median(v);
    };
    const Round& last = all.back();
    std::printf("\n%s: %.2f GiB, %d SPUs, %d rounds, page cache warm\n", desc.name,
                bench_set::SetBytes(paths) / double(1 << 30), last.spus, rounds);
    std::printf("  in the process (medians):\n");
    std::printf("    scan alone                 %.3f s\n", median(&Round::scan));
    std::printf("    scan + look at the film    %.3f s  (+%.3f s; the look itself %.3f s, %d pictures, rows %d-%d)\n",
                median(&Round::scanAndFind), median(&Round::scanAndFind) - median(&Round::scan), median(&Round::find),
                last.pictures, last.first, last.last);
    std::printf("    scan + fit of every SPU    %.3f s  (+%.3f s; the fit itself %.3f s, of which the measure %.3f s; "
                "%d SPUs moved)\n",
                median(&Round::scanAndFit), median(&Round::scanAndFit) - median(&Round::scan), median(&Round::fit),
                median(&Round::decode), last.moved);
    std::printf("  tessera-cli (medians, output to /dev/null):\n");
    std::printf("    info (the scan)            %.3f s\n", median(&Round::cliInfo));
    std::printf("    fit --detect (dry run)     %.3f s  (+%.3f s)\n", median(&Round::cliFind),
                median(&Round::cliFind) - median(&Round::cliInfo));
    std::printf("    fit --rows 70-505 (dry)    %.3f s  (+%.3f s)\n", median(&Round::cliFit),
                median(&Round::cliFit) - median(&Round::cliInfo));
}

}  // namespace

int main()
{
    g_statusSink = Quiet;
    g_errorSink = Quiet;
    const char* roundsText = std::getenv("TESSERA_BENCH_ROUNDS");
    const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 7;
    const char* which = std::getenv("TESSERA_BENCH_SET");
    const std::string set = which ? which : "both";
    if (set != "dense") Bench(bench_set::SPARSE, rounds);
    if (set != "sparse") Bench(bench_set::DENSE, rounds);
    return 0;
}
