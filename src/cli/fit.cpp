// tessera-cli fit: finds the rows of the film's picture (from the film, its
// aspect ratio, or as given), then moves each selected caption into it, or
// into the bars, with CCaptionFit and the move the window applies; --write
// saves the moves in place.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cliset.h"
#include "common/types.h"
#include "spu/captionfit.h"
#include "spu/subpic.h"
#include "video/letterboxfinder.h"
#include "video/previewfiles.h"

namespace {

struct PictureFound {
    int first = 0, last = -1;
    const char* from = "detected";
    int pictures = 0, agreed = 0;
    std::vector<CLetterboxFinder::Seen> disagreed;
    std::string how;  // for the text output
};

// The picture's rows as the options say: 0, 1 (reported) when no picture
// could be found in the film, 2 for a command line that cannot run.
int FindPicture(const CSubpicCatalog& catalog, const CliOptions& o, int lines, PictureFound& out)
{
    char text[160];
    if (o.Given("--rows")) {
        if (o.rowsFirst > o.rowsLast || o.rowsLast > lines - 1)
            return CommandLineError("fit", "--rows must lie within 0-" + std::to_string(lines - 1) +
                                               ", the first row before the last");
        out.first = o.rowsFirst;
        out.last = o.rowsLast;
        out.from = "rows";
        out.how = "as given";
        return 0;
    }
    if (o.Given("--ratio")) {
        const double frame = CCaptionFit::FrameAspect(catalog.aspectCode.load(), lines);
        if (frame <= 0)
            return CommandLineError("fit", "the frame's display aspect is not known (no sequence header found): "
                                           "give --rows");
        bool noRows = false;
        if (!CCaptionFit::RowsFromRatio(o.ratio, frame, lines, out.first, out.last, &noRows)) {
            if (noRows)
                std::snprintf(text, sizeof text,
                              "a ratio of %s is so wide that it leaves no picture rows in a frame of %d lines",
                              o.ratioText.c_str(), lines);
            else
                std::snprintf(text, sizeof text, "a ratio of %s (%.3f) is not wider than the frame's own (%.3f)",
                              o.ratioText.c_str(), o.ratio, frame);
            return CommandLineError("fit", text);
        }
        out.from = "ratio";
        std::snprintf(text, sizeof text, "from the ratio %s in a frame of %.3f", o.ratioText.c_str(), frame);
        out.how = text;
        return 0;
    }
    CPreviewFiles files;
    std::vector<std::string> paths;
    for (int i = 0; i < catalog.fileCount; ++i) paths.emplace_back(catalog.filePaths[i]);
    CLetterboxFinder finder;
    CLetterboxFinder::Result found;
    if (files.OpenAll(paths) == 0) found = finder.Find(files, o.pictures, lines);
    if (found.decoded == 0) {
        std::fprintf(stderr, "Error: no picture of the film could be decoded: give --ratio or --rows\n");
        return 1;
    }
    if (found.used == 0) {
        std::fprintf(stderr, "Error: all %d pictures decoded are black: give --ratio or --rows\n", found.decoded);
        return 1;
    }
    out.first = found.firstRow;
    out.last = found.lastRow;
    out.pictures = found.used;
    out.agreed = found.agreed;
    out.disagreed = found.disagreed;
    std::snprintf(text, sizeof text, "found in %d pictures, %d agreed within %d rows", found.used, found.agreed,
                  CLetterboxFinder::AGREE_ROWS);
    out.how = text;
    if (!found.disagreed.empty()) out.how += "; " + std::to_string(found.disagreed.size()) + " disagreed:";
    return 0;
}

std::string Rows(int a, int b) { return std::to_string(a) + "-" + std::to_string(b); }

}  // namespace

int RunFit(const CliOptions& o)
{
    const int ways = o.Given("--detect") + o.Given("--ratio") + o.Given("--rows");
    if (ways > 1) return CommandLineError("fit", "give one of --detect, --ratio and --rows");
    if (o.Given("--pictures") && (o.Given("--ratio") || o.Given("--rows")))
        return CommandLineError("fit", "--pictures goes with --detect");

    CSubpicCatalog catalog;
    // A dry run only reads, so it works on a read-only copy too.
    if (OpenAndScan(catalog, o.files, o.write) != 0) return 1;
    std::vector<CSubpic*> selected;
    if (const int r = SelectSpus(catalog, o, selected)) return r;
    const int lines = g_videoLines.load();
    PictureFound picture;
    if (const int code = FindPicture(catalog, o, lines, picture); code != 0) return code;

    FitRules rules;
    rules.firstRow = picture.first;
    rules.lastRow = picture.last;
    rules.frameLines = lines;
    rules.outside = o.outside;
    rules.align = o.align;
    // Into the bars, captions stay out of the rows a television may cut off.
    const bool safeDefault = o.outside && !o.Given("--margin");
    rules.margin = safeDefault ? CCaptionFit::SafeMargin(lines) : o.margin;
    const CCaptionFit fit(rules);
    if (std::string why; !fit.Check(why)) {
        FitRules bare = rules;
        bare.margin = 0;
        if (std::string other; safeDefault && CCaptionFit(bare).Check(other))
            why += " (the title-safe default; --margin sets another)";
        return CommandLineError("fit", why);
    }

    nlohmann::json out = {{"picture", {{"firstRow", picture.first}, {"lastRow", picture.last}, {"from", picture.from}}},
                          {"spus", nlohmann::json::array()}};
    if (std::string(picture.from) == "detected") {
        out["picture"]["pictures"] = picture.pictures;
        out["picture"]["agreed"] = picture.agreed;
        nlohmann::json disagreed = nlohmann::json::array();
        for (const CLetterboxFinder::Seen& seen : picture.disagreed)
            disagreed.push_back({{"pack", seen.pack}, {"firstRow", seen.firstRow}, {"lastRow", seen.lastRow}});
        out["picture"]["disagreed"] = disagreed;
    }
    if (o.outside) out["margin"] = rules.margin;
    if (!o.json) {
        std::printf("Picture: rows %s, %s\n", Rows(picture.first, picture.last).c_str(), picture.how.c_str());
        // Each picture that saw other rows (a card in a bar, a dark scene),
        // where it was: the pack its decode started from.
        for (const CLetterboxFinder::Seen& seen : picture.disagreed)
            std::printf("  rows %s in the picture at pack %lld\n", Rows(seen.firstRow, seen.lastRow).c_str(),
                        static_cast<long long>(seen.pack));
        if (o.outside)
            std::printf("Into the bars: rows %d-%d and %d-%d, %d lines from the frame's edges%s\n", rules.margin,
                        picture.first - 1, picture.last + 1, lines - 1 - rules.margin, rules.margin,
                        safeDefault ? " (title-safe)" : "");
    }

    // The visible rows of every SPU at once, on several threads.
    CCaptionFit::MeasureAll(selected);
    int moved = 0, kept = 0, middle = 0, refused = 0, failures = 0;
    for (CSubpic* spu : selected) {
        FitPlan plan = fit.Plan(*spu, true);
        if (plan.result == FitResult::Moved && CCaptionFit::Apply(*spu, plan) != 0) {
            // Move has said why; a half-done move is not kept.
            if (spu->modified) spu->Reload();
            plan.result = FitResult::Refused;
        }
        switch (plan.result) {
        case FitResult::Moved: ++moved; break;
        case FitResult::Kept: ++kept; break;
        case FitResult::Middle: ++middle; break;
        case FitResult::Refused:
            ++refused;
            // A move that would cross the middle row is the fit's own choice,
            // as in the window: it is named, and fails nothing.
            if (!plan.crosses) ++failures;
            break;
        }
        // Only what moves or is left out is listed.
        if (plan.result == FitResult::Kept && !plan.taller) continue;
        char id[8];
        std::snprintf(id, sizeof id, "0x%x", 0x20 + spu->stream);
        if (o.json) {
            nlohmann::json s = {{"number", spu->number},
                                {"stream", id},
                                {"lba", spu->packLba[0]},
                                {"place", CCaptionFit::PlaceName(plan.place)},
                                {"rowsBefore", {plan.before[0], plan.before[1]}},
                                {"rowsAfter", {plan.after[0], plan.after[1]}},
                                {"lines", plan.lines},
                                {"result", CCaptionFit::ResultName(plan.result)}};
            if (plan.taller) s["taller"] = true;
            if (plan.clamped) s["clamped"] = true;
            if (plan.crosses) s["crossesMiddle"] = true;
            out["spus"].push_back(s);
            continue;
        }
        std::string what;
        switch (plan.result) {
        case FitResult::Moved:
            what = "rows " + Rows(plan.before[0], plan.before[1]) + " -> " + Rows(plan.after[0], plan.after[1]) + ", " +
                   std::to_string(plan.lines > 0 ? plan.lines : -plan.lines) + " lines " +
                   (plan.lines > 0 ? "up" : "down");
            break;
        case FitResult::Kept: what = "rows " + Rows(plan.before[0], plan.before[1]) + ", not moved"; break;
        case FitResult::Middle:
            what = "rows " + Rows(plan.before[0], plan.before[1]) + ": across the middle row, not moved";
            break;
        case FitResult::Refused:
            what = plan.crosses ? "rows " + Rows(plan.before[0], plan.before[1]) +
                                      ": moving it would take it across the middle row, and the next fit would move "
                                      "it back; not moved"
                                : "cannot be moved (said above), not moved";
            break;
        }
        if (plan.taller)
            what += o.outside ? "; taller than its bar: at the bar's outer edge" : "; taller than the picture: at its edge";
        if (plan.clamped) what += "; as far as it can go";
        // An SPU Move refuses was not looked at: it has no place.
        const std::string place = plan.result == FitResult::Refused && !plan.crosses ? "" : CCaptionFit::PlaceName(plan.place) + std::string(", ");
        std::printf("%d: stream %s, LBA %d, %s%s\n", spu->number, id, spu->packLba[0], place.c_str(), what.c_str());
    }
    if (o.json) {
        out["moved"] = moved;
        out["kept"] = kept;
        out["middle"] = middle;
        out["refused"] = refused;
    } else {
        std::printf("%d moved, %d kept, %d across the middle, %d refused\n", moved, kept, middle, refused);
    }
    return FinishEdit(catalog, o, moved, failures, out, "moved");
}
