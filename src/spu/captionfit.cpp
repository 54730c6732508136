#include "spu/captionfit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "spu/subpic.h"

namespace {

// The even numbers at or below x, and at or above it.
int FloorEven(int x) { return x - ((x % 2) + 2) % 2; }
int CeilEven(int x) { return FloorEven(x + 1); }

std::string Rows(int a, int b) { return std::to_string(a) + "-" + std::to_string(b); }

}  // namespace

CCaptionFit::CCaptionFit(const FitRules& given) : rules(given)
{
    std::string why;
    valid = Check(why);
}

bool CCaptionFit::Check(std::string& why) const
{
    const FitRules& r = rules;
    if (r.frameLines <= 0) {
        why = "the frame has no rows";
        return false;
    }
    if (r.firstRow < 0 || r.firstRow > r.lastRow || r.lastRow > r.frameLines - 1) {
        why = "the picture's rows must lie within 0-" + std::to_string(r.frameLines - 1) + ", the first before the last";
        return false;
    }
    if (r.margin < 0) {
        why = "the margin must be 0 lines or more";
        return false;
    }
    const std::string margin = "the margin of " + std::to_string(r.margin) + " lines";
    const std::string picture = "the picture (rows " + Rows(r.firstRow, r.lastRow) + ")";
    if (!r.outside) {
        // Compared in 64 bits: a margin near INT_MAX must not wrap.
        if (int64_t{r.firstRow} + r.margin > int64_t{r.lastRow} - r.margin) {
            why = margin + " leaves no row of " + picture;
            return false;
        }
        return true;
    }
    if (r.firstRow == 0 && r.lastRow == r.frameLines - 1) {
        why = picture + " fills the frame: there is no bar to move captions into";
        return false;
    }
    if (r.firstRow == 0) {
        why = "there is no bar above " + picture + ": its top captions would have nowhere to go";
        return false;
    }
    if (r.lastRow == r.frameLines - 1) {
        why = "there is no bar below " + picture + ": its bottom captions would have nowhere to go";
        return false;
    }
    if (r.margin > r.firstRow - 1) {
        why = "the bar above the picture (rows " + Rows(0, r.firstRow - 1) + ") lies wholly within " + margin;
        return false;
    }
    if (r.margin > r.frameLines - 2 - r.lastRow) {
        why = "the bar below the picture (rows " + Rows(r.lastRow + 1, r.frameLines - 1) + ") lies wholly within " +
              margin;
        return false;
    }
    return true;
}

int CCaptionFit::SafeMargin(int frameLines) { return static_cast<int>(std::lround(frameLines * 0.05)); }

void CCaptionFit::Target(FitPlace place, int& first, int& last) const
{
    if (!rules.outside) {
        first = rules.firstRow + rules.margin;
        last = rules.lastRow - rules.margin;
    } else if (place == FitPlace::Top) {
        first = rules.margin;
        last = rules.firstRow - 1;
    } else {
        first = rules.lastRow + 1;
        last = rules.frameLines - 1 - rules.margin;
    }
}

FitPlace CCaptionFit::PlaceOf(int first, int last) const
{
    const int middle = rules.frameLines / 2;  // the lower half's first row
    return last < middle ? FitPlace::Top : first >= middle ? FitPlace::Bottom : FitPlace::Middle;
}

int CCaptionFit::Wanted(FitPlace place, int first, int last, bool& taller) const
{
    int t1 = 0, t2 = 0;
    Target(place, t1, t2);
    // Moving d lines up puts the caption at first - d .. last - d. The even
    // d that keep it wholly inside the target lie in lo..hi: each bound is
    // rounded inwards, so that the caption ends inside, never outside.
    const int lo = CeilEven(last - t2);
    const int hi = FloorEven(first - t1);
    const bool bottom = place == FitPlace::Bottom;
    taller = lo > hi;
    // Taller than its target (or only an odd move would fit it): its edge
    // on its own side goes to the target's edge, inside it.
    if (taller || rules.align) return bottom ? lo : hi;
    return std::clamp(0, lo, hi);  // the least move; 0 when it is inside
}

FitPlan CCaptionFit::PlanRows(int first, int last, int offset, int down, int up) const
{
    FitPlan plan;
    plan.before[0] = plan.after[0] = first;
    plan.before[1] = plan.after[1] = last;
    plan.offset = offset;
    plan.place = PlaceOf(first, last);
    if (!valid) {
        plan.result = FitResult::Refused;
        return plan;
    }
    if (plan.place == FitPlace::Middle) {
        plan.result = FitResult::Middle;
        return plan;
    }
    // Move keeps the offset within down..up; when no move keeps the caption
    // in the frame (down > up), Move does not move it.
    auto bound = [down, up, offset](int m) { return down <= up ? std::clamp(m, down, up) : offset; };
    const int d = Wanted(plan.place, first, last, plan.taller);
    const int m = bound(offset + d);
    const int moved = m - offset;
    // A target that reaches across the middle row (a picture off the
    // frame's centre, a margin near half the picture) can turn a top caption
    // into a bottom one or the other way round. Where its new side would
    // then want it elsewhere (its own edge, or aligned), the next fit would
    // move it again: such a move is refused. A caption that ends across the
    // middle row stays there on the next fit.
    const FitPlace now = PlaceOf(first - moved, last - moved);
    if (now != plan.place && now != FitPlace::Middle) {
        bool taller = false;
        if (bound(m + Wanted(now, first - moved, last - moved, taller)) != m) {
            plan.crosses = true;
            plan.taller = false;
            plan.result = FitResult::Refused;
            return plan;
        }
    }
    plan.clamped = m != offset + d;
    plan.offset = m;
    plan.lines = moved;
    plan.after[0] = first - moved;
    plan.after[1] = last - moved;
    plan.result = moved != 0 ? FitResult::Moved : FitResult::Kept;
    return plan;
}

FitPlan CCaptionFit::Plan(CSubpic& spu, bool report) const
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    int down = 0, up = 0;
    if (spu.MoveRange(down, up, report) != 0) {
        FitPlan plan;
        plan.result = FitResult::Refused;
        plan.offset = spu.moveOffset;
        plan.before[0] = plan.after[0] = spu.sy;
        plan.before[1] = plan.after[1] = spu.ey;
        return plan;
    }
    // Line L of the SPU as first decoded stands on row origSy - moveOffset + L.
    const int at = spu.origSy - spu.moveOffset;
    if (spu.lastUsedLine < 0) {
        FitPlan plan;
        plan.offset = spu.moveOffset;
        plan.before[0] = plan.after[0] = at;
        plan.before[1] = plan.after[1] = at - 1;
        return plan;
    }
    return PlanRows(at + spu.firstUsedLine, at + spu.lastUsedLine, spu.moveOffset, down, up);
}

void CCaptionFit::MeasureAll(const std::vector<CSubpic*>& spus)
{
    std::vector<CSubpic*> todo;
    for (CSubpic* spu : spus)
        if (!spu->decoded) todo.push_back(spu);
    // A thread pays off from some hundreds of SPUs on.
    const size_t cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const size_t threads = std::min(cores, 1 + todo.size() / 512);
    std::atomic<size_t> next{0};
    auto work = [&] {
        constexpr size_t CHUNK = 64;
        for (size_t at; (at = next.fetch_add(CHUNK)) < todo.size();)
            for (size_t i = at; i < std::min(todo.size(), at + CHUNK); ++i) todo[i]->Measure();
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
}

int CCaptionFit::Apply(CSubpic& spu, const FitPlan& plan)
{
    if (plan.result != FitResult::Moved) return 0;
    return spu.Move(plan.offset);
}

bool CCaptionFit::ParseRatio(const char* text, double& ratio)
{
    if (!text || !*text) return false;
    char* end = nullptr;
    const double w = std::strtod(text, &end);
    double h = 1;
    if (*end == ':') {
        const char* rest = end + 1;
        if (!*rest) return false;
        h = std::strtod(rest, &end);
    }
    if (*end || !std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return false;
    ratio = w / h;
    return std::isfinite(ratio) && ratio > 0;
}

double CCaptionFit::FrameAspect(int aspectCode, int frameLines)
{
    switch (aspectCode) {
    case 1: return 720.0 / frameLines;
    case 2: return 4.0 / 3.0;
    case 3: return 16.0 / 9.0;
    case 4: return 2.21;
    default: return 0;
    }
}

bool CCaptionFit::RowsFromRatio(double ratio, double frameAspect, int frameLines, int& first, int& last, bool* noRows)
{
    if (noRows) *noRows = false;
    // A ratio written as the frame's own ("16:9") must not count as wider
    // through rounding.
    if (frameAspect <= 0 || !(ratio > frameAspect * (1 + 1e-9))) return false;
    const int bar = static_cast<int>(std::lround(frameLines * (1 - frameAspect / ratio) / 2));
    first = bar;
    last = frameLines - 1 - bar;
    if (first <= last) return true;
    if (noRows) *noRows = true;
    return false;
}

const char* CCaptionFit::PlaceName(FitPlace place)
{
    switch (place) {
    case FitPlace::Top: return "top";
    case FitPlace::Bottom: return "bottom";
    case FitPlace::Middle: return "middle";
    case FitPlace::None: break;
    }
    return "none";
}

const char* CCaptionFit::ResultName(FitResult result)
{
    switch (result) {
    case FitResult::Moved: return "moved";
    case FitResult::Kept: return "kept";
    case FitResult::Middle: return "middle";
    case FitResult::Refused: break;
    }
    return "refused";
}
