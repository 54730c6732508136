/*
 * Spreads the selected SPUs over one list per title, angle and stream, with times on the clock of
 * that title. The catalog gives an SPU's own times and its places; each place becomes a Placed,
 * and `add` files it in a map whose key order is the order of the result. An SPU without a PTS
 * borrows the places and time of the one before it in its stream, so the loop carries `last` from
 * one SPU to the next. The lists are sorted once everything is placed, and the notes go to the
 * report.
 */
#include "export/titleplan.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "export/exportrun.h"
#include "spu/subpic.h"

namespace {

using OutputKey = std::tuple<int, int, int>;  // title, angle, stream

struct Placed {
    OutputKey key;
    int angles = 1;
    PlannedSpu planned;
};

}  // namespace

std::vector<TitleOutput> PlanTitleOutputs(const CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected,
                                          IExportReport& report, const TakesPlace& takes)
{
    std::map<OutputKey, TitleOutput> outputs;
    const auto add = [&outputs](const Placed& p) {
        TitleOutput& out = outputs[p.key];
        std::tie(out.title, out.angle, out.stream) = p.key;
        out.angles = p.angles;
        out.spus.push_back(p.planned);
    };
    // Per stream, where the SPU before went: an SPU without a PTS follows it.
    std::vector<Placed> last[MAX_STREAMS];
    const std::shared_ptr<const CNavTables> tables = catalog.TitleTables();
    const bool hasTitles = tables && !tables->Titles().empty();
    int unknown = 0, untitled = 0;
    bool relative = false;
    std::vector<Placed> placed;
    // "Before" means the order of `selected`, not time: reordering the selection changes which
    // time an SPU without a PTS gets.
    for (CSubpic* spu : selected) {
        const int s = spu->stream;
        const TitleTimes own = catalog.TimesOf(spu);
        placed.clear();
        if (!own.known) {
            ++unknown;
            // With nothing before it, the SPU starts title 0 at time 0. Under a filter there is no
            // such fallback, and it is left out.
            if (last[s].empty() && !takes) last[s].push_back({{0, 1, s}, 1, {}});
            for (Placed p : last[s]) {
                const int64_t time = p.planned.times.ptsTime;
                p.planned.spu = spu;
                // Clearing the copy drops the end and the known flag of the SPU before; only its
                // PTS time is kept, for the start too.
                p.planned.times = TitleTimes{};
                p.planned.times.ptsTime = p.planned.times.start = time;
                placed.push_back(p);
            }
        } else {
            for (const TitlePlace& place : catalog.PlacesOf(spu))
                if (!takes || takes(place))
                    placed.push_back({{place.title, place.angle, s}, place.angles, {spu, place.times, place.chapter}});
            if (placed.empty() && !takes) {
                // No title plays it (or the set has none): the set's own files.
                untitled += hasTitles;
                relative |= own.relativeToSet;
                placed.push_back({{0, 1, s}, 1, {spu, own, 0}});
            }
        }
        for (const Placed& p : placed) add(p);
        // An SPU that the filter left out does not touch `last`, so the next one without a PTS
        // follows the last SPU placed.
        if (!placed.empty()) last[s] = placed;
    }
    if (unknown)
        report.Note(std::to_string(unknown) + " SPUs have no PTS: each has the time of the SPU before it in its stream");
    if (untitled)
        report.Note((untitled == 1 ? std::string("1 SPU is") : std::to_string(untitled) + " SPUs are") +
                    " in no title (menus, or cells that no title plays): their files carry the set's name alone");
    if (relative)
        report.Note(std::string(catalog.HasIfoTables() ? "some V/CIDs are in no PGC of the IFO" : "no IFO") +
                    ": the times are relative to the set's first video picture");
    std::vector<TitleOutput> out;
    out.reserve(outputs.size());
    for (auto& [key, output] : outputs) {
        // The number breaks ties, which keeps an SPU with a borrowed time in its turn: numbers 7
        // and 5, both at 9000, come out as 5, 7.
        std::stable_sort(output.spus.begin(), output.spus.end(), [](const PlannedSpu& a, const PlannedSpu& b) {
            return std::tie(a.times.ptsTime, a.spu->number) < std::tie(b.times.ptsTime, b.spu->number);
        });
        out.push_back(std::move(output));
    }
    return out;
}

std::string TitleTag(const TitleOutput& output)
{
    if (output.title == 0) return "";
    char tag[32];
    if (output.angles > 1) std::snprintf(tag, sizeof tag, "T%02d_A%d", output.title, output.angle);
    else std::snprintf(tag, sizeof tag, "T%02d", output.title);
    return tag;
}

std::string TitleOutputName(const std::string& setName, const TitleOutput& output)
{
    return output.title == 0 ? setName : setName + "_" + TitleTag(output);
}
