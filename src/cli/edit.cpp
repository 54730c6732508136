// tessera-cli set and undo, and what move, set and undo share: the report of
// each SPU's change and the save at the end.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "catalog/titletime.h"
#include "cli/cliset.h"
#include "cli/jsontext.h"
#include "common/plural.h"
#include "common/sinks.h"
#include "spu/subpic.h"

namespace {

// With values of 0 to 15 the longest text has 21 characters, well inside the buffer; snprintf
// would cut a longer one.
std::string Four(const std::array<int, 4>& v)
{
    char text[48];
    std::snprintf(text, sizeof text, "b=%d p=%d e1=%d e2=%d", v[0], v[1], v[2], v[3]);
    return text;
}

// Local time as text, or "?" when the conversion fails. The JSON reports carry the raw seconds
// beside it, as "timestamp".
std::string LocalTime(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    char text[32];
    if (!localtime_r(&t, &local) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local)) return "?";
    return text;
}

}  // namespace

SpuState StateOf(const CSubpic* spu)
{
    SpuState s;
    s.forced = spu->IsForced();
    s.sx = spu->sx;
    s.sy = spu->sy;
    s.ex = spu->ex;
    s.ey = spu->ey;
    for (int i = 0; i < 4; ++i) {
        s.colors[static_cast<size_t>(i)] = spu->colorIndex[i];
        s.contrasts[static_cast<size_t>(i)] = spu->alpha[i] / 16;
    }
    const int q = spu->StopSequence();
    s.stopDelay = q >= 0 ? spu->dcsq[q].delay : -1;
    return s;
}

nlohmann::json SpuChangeJson(const CSubpic* spu, const SpuState& a, const SpuState& b)
{
    nlohmann::json changes = nlohmann::json::object();
    auto put = [&](const char* key, const auto& old, const auto& now) {
        if (old != now) changes[key] = {{"old", old}, {"new", now}};
    };
    put("forced", a.forced, b.forced);
    put("sx", a.sx, b.sx);
    put("ex", a.ex, b.ex);
    put("sy", a.sy, b.sy);
    put("ey", a.ey, b.ey);
    // Named, so the order cannot be misread.
    auto named = [](const std::array<int, 4>& v) { return nlohmann::json{{"b", v[0]}, {"p", v[1]}, {"e1", v[2]}, {"e2", v[3]}}; };
    put("colors", named(a.colors), named(b.colors));
    put("contrasts", named(a.contrasts), named(b.contrasts));
    put("stopDelay", a.stopDelay, b.stopDelay);
    char id[8];
    std::snprintf(id, sizeof id, "0x%x", 0x20 + spu->stream);
    return {{"number", spu->number}, {"stream", spu->stream}, {"streamId", id}, {"lba", spu->packLba[0]},
            {"changes", changes}};
}

std::string SpuChangeText(const SpuState& a, const SpuState& b)
{
    std::string out;
    auto add = [&](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
    if (a.sy != b.sy || a.ey != b.ey)
        add("rows " + std::to_string(a.sy) + "-" + std::to_string(a.ey) + " -> " + std::to_string(b.sy) + "-" +
            std::to_string(b.ey));
    if (a.sx != b.sx || a.ex != b.ex)
        add("columns " + std::to_string(a.sx) + "-" + std::to_string(a.ex) + " -> " + std::to_string(b.sx) + "-" +
            std::to_string(b.ex));
    if (a.forced != b.forced) add(std::string("forced ") + (a.forced ? "on" : "off") + " -> " + (b.forced ? "on" : "off"));
    if (a.colors != b.colors) add("colors " + Four(a.colors) + " -> " + Four(b.colors));
    if (a.contrasts != b.contrasts) add("contrasts " + Four(a.contrasts) + " -> " + Four(b.contrasts));
    if (a.stopDelay != b.stopDelay) {
        char text[80];
        std::snprintf(text, sizeof text, "stop delay %d -> %d (%.3f s -> %.3f s)", a.stopDelay, b.stopDelay,
                      a.stopDelay * SPU_DELAY_TICKS / 90000.0, b.stopDelay * SPU_DELAY_TICKS / 90000.0);
        add(text);
    }
    return out.empty() ? "unchanged" : out;
}

int FinishEdit(CSubpicCatalog& catalog, const CliOptions& options, int changed, int failures, nlohmann::json& out,
               const char* verb)
{
    int written = 0, failed = 0;
    if (options.write) catalog.SaveModified(&written, &failed);
    failed += failures;
    if (options.json) {
        out["written"] = written;
        out["failed"] = failed;
        std::printf("%s\n", JsonText(out).c_str());
    } else if (!options.write) {
        std::printf("%s %s, nothing written (--write saves)\n", Counted(changed, "SPU").c_str(), verb);
    } else {
        std::printf("%s written\n", Counted(written, "SPU").c_str());
    }
    if (failed && !options.json)
        std::fprintf(stderr, "Error: %s could not be changed or saved\n", Counted(failed, "SPU").c_str());
    return failed ? 1 : 0;
}

namespace {

// When an SPU shall stop showing, on its title's clock, by --end,
// --duration, --min-duration and --max-duration, and the stop delay that
// gives it; `capped` names the next caption that held a --min-duration back.
struct EndPlan {
    bool change = false;
    int64_t end = 0;
    int64_t delay = 0;
    const CSubpic* cappedBy = nullptr;
};

EndPlan PlanEnd(const CliOptions& o, const TitleTimes& t, const TitleTimes* next, const CSubpic* nextSpu,
                int64_t gap)
{
    EndPlan plan;
    if (!t.known || !t.hasEnd) return plan;
    int64_t end = t.end;
    int how = 0;
    if (o.end >= 0) end = o.end;
    if (o.duration >= 0) end = t.start + o.duration;
    if (o.minDuration >= 0 && end - t.start < o.minDuration) {
        end = t.start + o.minDuration;
        how = 1;
        // Never past the next caption of the stream, less the gap; never
        // shorter than it was.
        if (next && next->known && next->relativeToSet == t.relativeToSet && next->start > t.start &&
            end > next->start - gap) {
            end = std::max(next->start - gap, t.end);
            how = -1;
            plan.cappedBy = nextSpu;
        }
    }
    if (o.maxDuration >= 0 && end - t.start > o.maxDuration) {
        end = t.start + o.maxDuration;
        how = -1;
    }
    if (end == t.end) return plan;
    plan.delay = SpuDelaySteps(end - t.ptsTime, how);
    plan.end = t.ptsTime + plan.delay * SPU_DELAY_TICKS;
    plan.change = plan.end != t.end;
    return plan;
}

}  // namespace

int RunSet(const CliOptions& options)
{
    const bool timing = options.end >= 0 || options.duration >= 0 || options.minDuration >= 0 ||
                        options.maxDuration >= 0;
    if ((options.end >= 0) + (options.duration >= 0) + (options.minDuration >= 0 || options.maxDuration >= 0) > 1)
        return CommandLineError("set", "give one of --end, --duration and --min-duration/--max-duration");
    if ((options.gap >= 0 || options.gapFrames >= 0) && options.minDuration < 0)
        return CommandLineError("set", "--gap goes with --min-duration");
    if (options.minDuration >= 0 && options.maxDuration >= 0 && options.minDuration > options.maxDuration)
        return CommandLineError("set", "--min-duration is longer than --max-duration");
    CSubpicCatalog catalog;
    if (OpenAndScan(catalog, options.files, options.write) != 0) return 1;
    std::vector<CSubpic*> selected;
    if (const int r = SelectSpus(catalog, options, selected)) return r;
    // The caption after each in its stream, for --min-duration: in each
    // title and angle that plays it, the next to start on that clock (a
    // title may play its cells in another order than the files hold them);
    // without titles, the next in the files.
    struct NextCaption {
        const CSubpic* spu = nullptr;
        int64_t room = 0;  // from its start to the next one's
    };
    std::unordered_map<const CSubpic*, NextCaption> nextInStream;
    if (options.minDuration >= 0)
        for (int stream = 0; stream < MAX_STREAMS; ++stream) {
            const int n = catalog.streamSpuCount[stream].load();
            struct Start {
                int title, angle;
                int64_t start;
                const CSubpic* spu;
                bool operator<(const Start& o) const
                {
                    return std::tie(title, angle, start, spu->number) < std::tie(o.title, o.angle, o.start, o.spu->number);
                }
            };
            std::vector<Start> starts;
            for (int j = 0; j < n; ++j) {
                const CSubpic* spu = catalog.StreamSpu(stream, j);
                const std::vector<TitlePlace> places = catalog.PlacesOf(spu);
                for (const TitlePlace& p : places)
                    if (p.times.known) starts.push_back({p.title, p.angle, p.times.start, spu});
                if (places.empty() && j + 1 < n) {
                    const CSubpic* next = catalog.StreamSpu(stream, j + 1);
                    const TitleTimes a = catalog.TimesOf(spu), b = catalog.TimesOf(next);
                    if (a.known && b.known && b.relativeToSet == a.relativeToSet && b.start > a.start &&
                        catalog.PlacesOf(next).empty())
                        nextInStream[spu] = {next, b.start - a.start};
                }
            }
            std::sort(starts.begin(), starts.end());
            // The closest next start over every place holds the one stop delay back.
            for (size_t i = 0; i < starts.size(); ++i) {
                size_t k = i + 1;
                while (k < starts.size() && starts[k].title == starts[i].title && starts[k].angle == starts[i].angle &&
                       starts[k].start <= starts[i].start)
                    ++k;
                if (k == starts.size() || starts[k].title != starts[i].title || starts[k].angle != starts[i].angle)
                    continue;
                const int64_t room = starts[k].start - starts[i].start;
                const auto found = nextInStream.find(starts[i].spu);
                if (found == nextInStream.end() || room < found->second.room)
                    nextInStream[starts[i].spu] = {starts[k].spu, room};
            }
        }
    const int64_t frame = g_videoFormat.load() == 2 ? 3003 : 3600;
    const int64_t gap = options.gap >= 0 ? options.gap : (options.gapFrames >= 0 ? options.gapFrames : 2) * frame;
    nlohmann::json out = {{"spus", nlohmann::json::array()}};
    int changed = 0, failures = 0;
    const bool setColors = options.Given("--colors"), setContrasts = options.Given("--contrasts");
    for (CSubpic* spu : selected) {
        const SpuState before = StateOf(spu);
        SpuState want = before;
        if (options.forced >= 0) want.forced = options.forced == 1;
        for (size_t i = 0; i < 4; ++i) {
            if (options.colors[i] >= 0) want.colors[i] = options.colors[i];
            if (options.contrasts[i] >= 0) want.contrasts[i] = options.contrasts[i];
        }
        // Only what differs is edited: an SPU already so is not rewritten.
        // Each edit refuses (and says why) an SPU that lacks its command.
        bool ok = true;
        // A missing command is tried all the same, so that it is reported.
        auto lacks = [spu](uint8_t code) { return spu->FindCommand(code, 0) < 0; };
        // The commands hold the nibbles in the order e2, e1, p, b.
        auto listed = [](const std::array<int, 4>& v) {
            return std::array<uint8_t, 4>{static_cast<uint8_t>(v[3]), static_cast<uint8_t>(v[2]),
                                          static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[0])};
        };
        // Forced display is set whenever asked for: an SPU forced at only some
        // of its starts reads as not forced, and --forced off must still reach
        // those. An SPU already so is left unmodified all the same.
        if (options.forced >= 0) ok = spu->SetForced(want.forced) == 0 && ok;
        if (want.colors != before.colors || (setColors && lacks(CMD_SET_COLOR)))
            ok = spu->SetColors(listed(want.colors).data()) == 0 && ok;
        if (want.contrasts != before.contrasts || (setContrasts && lacks(CMD_SET_CONTRAST)))
            ok = spu->SetContrasts(listed(want.contrasts).data()) == 0 && ok;
        // The end, from the times as they were, on the clock list shows:
        // that of the title (and angle) the selection takes, else the first.
        const std::vector<TitlePlace> places = catalog.PlacesOf(spu);
        const TitlePlace* shown = options.selection.ShownPlace(places);
        const TitleTimes times = shown ? shown->times : catalog.TimesOf(spu);
        EndPlan plan;
        std::string refused;
        if (timing) {
            // The next caption, as far after it as in the title where it
            // comes soonest, on the clock the end counts on.
            const auto found = nextInStream.find(spu);
            const CSubpic* nextSpu = found != nextInStream.end() ? found->second.spu : nullptr;
            TitleTimes nextTimes;
            if (nextSpu) {
                nextTimes.known = true;
                nextTimes.relativeToSet = times.relativeToSet;
                nextTimes.start = times.start + found->second.room;
            }
            plan = PlanEnd(options, times, nextSpu ? &nextTimes : nullptr, nextSpu, gap);
            if (!times.known) {
                refused = "it has no PTS";
                SendError("Subpic %d (stream 0x%x) at LBA %d: end not changed: %s", spu->number, 0x20 + spu->stream,
                          spu->packLba[0], refused.c_str());
                ok = false;
            } else if (!times.hasEnd) {
                ok = spu->SetStopDelay(0, &refused) == 0 && ok;  // refused, and said why
            } else if (plan.change) {
                ok = spu->SetStopDelay(plan.delay, &refused) == 0 && ok;
            }
        }
        const SpuState after = StateOf(spu);
        if (!ok) {
            // Part of it may have been changed: the SPU is left out whole.
            if (spu->modified) spu->Reload();
            ++failures;
            if (options.json && !refused.empty()) {
                nlohmann::json entry = SpuChangeJson(spu, before, before);
                entry["refused"] = refused;
                out["spus"].push_back(entry);
            }
            continue;
        }
        if (spu->modified) ++changed;
        const bool endMoved = timing && plan.change;
        if (options.json) {
            nlohmann::json entry = SpuChangeJson(spu, before, after);
            if (endMoved) {
                entry["changes"]["end"] = {{"old", TitleSeconds(times.end)}, {"new", TitleSeconds(plan.end)}};
                entry["changes"]["duration"] = {{"old", TitleSeconds(times.end - times.start)},
                                                {"new", TitleSeconds(plan.end - times.start)}};
            }
            if (timing && plan.cappedBy) entry["cappedBy"] = plan.cappedBy->number;
            out["spus"].push_back(entry);
        } else if (spu->modified) {
            std::string text = SpuChangeText(before, after);
            if (endMoved)
                text += ", end " + FormatTitleTime(times.end) + " -> " + FormatTitleTime(plan.end);
            if (timing && plan.cappedBy)
                text += " (held before SPU " + std::to_string(plan.cappedBy->number) + ")";
            std::printf("%d: %s\n", spu->number, text.c_str());
        } else if (timing && plan.cappedBy) {
            // A --min-duration that the next caption holds back entirely.
            std::printf("%d: end %s not changed (held before SPU %d)\n", spu->number, FormatTitleTime(times.end).c_str(),
                        plan.cappedBy->number);
        }
    }
    return FinishEdit(catalog, options, changed, failures, out, "changed");
}

int RunUndo(const CliOptions& options)
{
    CSubpicCatalog catalog;
    // Listing only reads.
    if (OpenAndScan(catalog, options.files, !options.list) != 0) return 1;
    if (options.list) {
        std::vector<CSubpicCatalog::SaveSummary> saves;
        if (catalog.ListSaves(saves) != 0) return 1;
        // The menu VOB's saves and the title VOBs' are listed apart.
        const char* of = catalog.SavesAreOfMenu() ? "menu" : "titles";
        const char* whose = catalog.SavesAreOfMenu() ? "the menu VOB" : "the title VOBs";
        if (!options.json && !saves.empty()) std::printf("saves of %s, newest first:\n", whose);
        nlohmann::json out = nlohmann::json::array();
        for (const auto& s : saves) {
            if (options.json) {
                nlohmann::json o = {{"time", LocalTime(s.time)}, {"timestamp", s.time}, {"spus", s.spus},
                                    {"packs", s.packs}};
                if (!s.error.empty()) o = {{"error", s.error}};
                o["of"] = of;
                out.push_back(o);
            } else if (s.error.empty()) {
                std::printf("%s  %s  %s\n", LocalTime(s.time).c_str(), Counted(s.spus, "SPU").c_str(),
                            Counted(s.packs, "pack").c_str());
            } else {
                std::printf("damaged: %s\n", s.error.c_str());
            }
        }
        if (options.json) std::printf("%s\n", JsonText(out).c_str());
        else if (saves.empty()) std::printf("no saves of %s recorded\n", whose);
        return 0;
    }

    // What each SPU shows now, to tell what the undo changed in it.
    const int count = catalog.spuCount.load();
    std::unordered_map<const CSubpic*, SpuState> before;
    for (int k = 0; k < count; ++k) before[catalog.Spu(k)] = StateOf(catalog.Spu(k));
    CSubpicCatalog::UndoReport report;
    const int r = catalog.UndoLastSave(&report);
    if (r < 0 && report.saveTime == 0) return 1;  // nothing undone; said why
    nlohmann::json spus = nlohmann::json::array();
    for (CSubpic* spu : report.reloaded) {
        const SpuState was = before[spu];
        if (options.json)
            spus.push_back(SpuChangeJson(spu, was, StateOf(spu)));
        else
            std::printf("%d: %s\n", spu->number, SpuChangeText(was, StateOf(spu)).c_str());
    }
    if (options.json) {
        nlohmann::json out = {{"save", {{"time", LocalTime(report.saveTime)}, {"timestamp", report.saveTime},
                                              {"spus", report.saveSpus}}},
                                    {"spus", spus},
                                    {"restoredPacks", report.restoredPacks},
                                    {"untouchedPacks", report.untouchedPacks},
                                    {"leftAlone", report.leftAlone},
                                    {"undone", r == 0},
                                    {"written", report.reloaded.size()},
                                    {"failed", report.failedPacks}};
        if (r != 0) out["reason"] = report.reason;
        std::printf("%s\n", JsonText(out).c_str());
    } else if (r != 0 && report.restoredPacks == 0) {
        std::printf("save of %s not undone: %s; %s not restored\n", LocalTime(report.saveTime).c_str(),
                    report.reason.c_str(), Counted(report.failedPacks, "pack").c_str());
    } else {
        std::printf("save of %s %s: %s restored, %d never written by it", LocalTime(report.saveTime).c_str(),
                    r == 0 ? "undone" : "partly undone", Counted(report.restoredPacks, "pack").c_str(),
                    report.untouchedPacks);
        if (r != 0) std::printf(", %d not restored: %s", report.failedPacks, report.reason.c_str());
        std::printf("\n");
        for (const std::string& pack : report.leftAlone)
            std::fprintf(stderr, "left alone, changed since the save: %s\n", pack.c_str());
    }
    return r == 0 ? 0 : 1;
}
