// tessera-cli list: one line (or JSON object) per selected SPU, in SPU# order.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/cliset.h"
#include "cli/jsontext.h"
#include "common/bigendian.h"
#include "spu/subpic.h"

namespace {

// The command listing of one SPU, line by line as the info panel gets it.
std::vector<std::string> Listing(CSubpicCatalog& catalog, CSubpic* spu)
{
    std::vector<std::string> lines;
    catalog.currentSpu = spu;
    char line[INFO_LINE_SIZE];
    while (catalog.NextInfoLine(line) == 0) lines.push_back(line);
    return lines;
}

// Four nibbles in the commands' order e2, e1, p, b.
nlohmann::json Nibbles(const uint8_t* a)
{
    return {{"e2", a[0] >> 4}, {"e1", a[0] & 15}, {"p", a[1] >> 4}, {"b", a[1] & 15}};
}

// One command with the values of its own argument bytes (each Set Display
// Area shows what it sets, not the area the SPU ends with).
nlohmann::json Command(const CSubpic* spu, const DcsqCommand& c)
{
    const ByteView view{spu->bytes, spu->size};
    nlohmann::json o = {{"code", c.code}};
    auto args = [&](int n) { return view.Has(c.offset + 1u, static_cast<size_t>(n)) ? spu->bytes + c.offset + 1 : nullptr; };
    switch (c.code) {
    case CMD_FORCED_START: o["name"] = "Forced Start"; break;
    case CMD_START: o["name"] = "Start"; break;
    case CMD_STOP: o["name"] = "Stop"; break;
    case CMD_SET_COLOR:
    case CMD_SET_CONTRAST:
        o["name"] = c.code == CMD_SET_COLOR ? "Set Color" : "Set Contrast";
        if (const uint8_t* a = args(2)) o.update(Nibbles(a));
        break;
    case CMD_SET_DISPLAY_AREA:
        o["name"] = "Set Display Area";
        if (const uint8_t* a = args(6)) {
            o["sx"] = a[0] * 16 + (a[1] >> 4);
            o["ex"] = (a[1] & 15) * 256 + a[2];
            o["sy"] = a[3] * 16 + (a[4] >> 4);
            o["ey"] = (a[4] & 15) * 256 + a[5];
        }
        break;
    case CMD_SET_FIELD_OFFSETS:
        o["name"] = "Set field indexes";
        if (const uint8_t* a = args(4)) {
            o["top"] = ReadBE16(a, 0);
            o["bottom"] = ReadBE16(a, 2);
        }
        break;
    case CMD_CHG_COLCON: o["name"] = "CHG_COLCON"; break;
    case CMD_END: o["name"] = "End of commands"; break;
    default: o["name"] = nullptr; break;
    }
    return o;
}

nlohmann::json Sequences(const CSubpic* spu)
{
    nlohmann::json list = nlohmann::json::array();
    for (int s = 0; spu->complete && s < spu->dcsqCount; ++s) {
        const Dcsq& e = spu->dcsq[s];
        nlohmann::json commands = nlohmann::json::array();
        for (int k = 0; k < e.commandCount; ++k) commands.push_back(Command(spu, e.commands[k]));
        list.push_back({{"sequence", s}, {"delay", e.delay}, {"commands", commands}});
    }
    return list;
}

// The duration the text shows, as a number of seconds; null when the SPU has
// no second sequence (it stays until the next one).
nlohmann::json DurationSeconds(const CSubpic* spu)
{
    if (spu->dcsqCount < 2) return nullptr;
    return std::round(spu->dcsq[1].delay * SPU_DELAY_SECONDS * 1000.0) / 1000.0;
}

// The title times of an SPU: text tokens, and JSON fields (null where none).
std::string TimesText(const TitleTimes& t)
{
    if (!t.known) return "start none end none";
    std::string text = "start " + FormatTitleTime(t.start) + " end " + (t.hasEnd ? FormatTitleTime(t.end) : "none");
    return t.relativeToSet ? text + " relative to the set" : text;
}

void AddTimes(nlohmann::json& o, const TitleTimes& t)
{
    o["pts"] = t.known ? nlohmann::json(t.pts) : nlohmann::json(nullptr);
    o["start"] = t.known ? nlohmann::json(FormatTitleTime(t.start)) : nlohmann::json(nullptr);
    o["end"] = t.known && t.hasEnd ? nlohmann::json(FormatTitleTime(t.end)) : nlohmann::json(nullptr);
    o["startSeconds"] = t.known ? nlohmann::json(TitleSeconds(t.start)) : nlohmann::json(nullptr);
    o["endSeconds"] = t.known && t.hasEnd ? nlohmann::json(TitleSeconds(t.end)) : nlohmann::json(nullptr);
    o["relativeToSet"] = t.known ? nlohmann::json(t.relativeToSet) : nlohmann::json(nullptr);
}

// Where the titles play an SPU: " title 2 chapter 5" (with " angle 2" in a
// title of several angles) for the place shown, then " also in titles 3, 4"
// for the other titles that play it; "" when none does.
std::string PlacesText(const std::vector<TitlePlace>& places, const TitlePlace* shown)
{
    if (!shown) return "";
    std::string text = " title " + std::to_string(shown->title);
    if (shown->angles > 1) text += " angle " + std::to_string(shown->angle);
    text += " chapter " + std::to_string(shown->chapter);
    std::vector<int> others;
    for (const TitlePlace& p : places)
        if (p.title != shown->title && std::find(others.begin(), others.end(), p.title) == others.end())
            others.push_back(p.title);
    for (size_t i = 0; i < others.size(); ++i)
        text += (i == 0 ? (others.size() == 1 ? " also in title " : " also in titles ") : ", ") +
                std::to_string(others[i]);
    return text;
}

nlohmann::json PlacesJson(const std::vector<TitlePlace>& places)
{
    nlohmann::json list = nlohmann::json::array();
    for (const TitlePlace& p : places) {
        const TitleTimes& t = p.times;
        list.push_back({{"title", p.title},
                        {"angle", p.angle},
                        {"chapter", p.chapter},
                        {"start", FormatTitleTime(t.start)},
                        {"end", t.hasEnd ? nlohmann::json(FormatTitleTime(t.end)) : nlohmann::json(nullptr)},
                        {"startSeconds", TitleSeconds(t.start)},
                        {"endSeconds", t.hasEnd ? nlohmann::json(TitleSeconds(t.end)) : nlohmann::json(nullptr)}});
    }
    return list;
}

// The NAV pack before an SPU, from its index in the set: the open file that
// holds it and its LBA there.
struct NavPlace {
    int file = 0;
    int32_t lba = 0;
};
NavPlace NavOf(const CSubpicCatalog& catalog, const CSubpic* spu)
{
    int64_t first = 0;  // set-wide index of the file's first pack
    for (int i = 0; i < catalog.fileCount; ++i) {
        const int64_t packs = catalog.filePackCount[i];
        if (spu->vobuPack < first + packs || i + 1 == catalog.fileCount)
            return {i, static_cast<int32_t>(spu->vobuPack - first)};
        first += packs;
    }
    return {};
}

std::string StreamId(const CSubpic* spu)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", 0x20 + spu->stream);
    return text;
}

}  // namespace

int RunList(const CliOptions& options)
{
    CSubpicCatalog catalog;
    if (OpenAndScan(catalog, options.files, false) != 0) return 1;
    std::vector<CSubpic*> selected;
    if (const int r = SelectSpus(catalog, options, selected)) return r;
    const int count = static_cast<int>(selected.size());
    // JSON goes out one SPU at a time, laid out as one dump of the whole
    // array would be, so a set of many thousand SPUs needs no document of
    // them all in memory.
    if (options.json) std::fputs(count ? "[" : "[]\n", stdout);
    Clut clut;
    for (int k = 0; k < count; ++k) {
        CSubpic* spu = selected[static_cast<size_t>(k)];
        const int contrasts[4] = {spu->alpha[0] / 16, spu->alpha[1] / 16, spu->alpha[2] / 16, spu->alpha[3] / 16};
        const uint8_t* colors = spu->colorIndex;
        const NavPlace nav = NavOf(catalog, spu);
        // The times shown are those of the place the selection took (the
        // first title's when it names none).
        const std::vector<TitlePlace> places = catalog.PlacesOf(spu);
        const TitlePlace* shown = options.selection.ShownPlace(places);
        const TitleTimes times = shown ? shown->times : catalog.TimesOf(spu);
        if (options.json) {
            nlohmann::json o = {{"number", spu->number},
                                {"stream", spu->stream},
                                {"streamId", StreamId(spu)},
                                {"vobId", spu->vobId},
                                {"cellId", spu->cellId},
                                {"size", spu->size},
                                {"packCount", spu->packCount},
                                {"sx", spu->sx},
                                {"sy", spu->sy},
                                {"ex", spu->ex},
                                {"ey", spu->ey},
                                {"dcsqCount", spu->dcsqCount},
                                {"lba", spu->packLba[0]},
                                {"duration", SpuDuration(spu)},
                                {"durationSeconds", DurationSeconds(spu)},
                                {"forced", spu->IsForced()},
                                {"sequencesOverlap", spu->SequencesOverlap()},
                                {"clutFound", catalog.ClutFor(spu, &clut)},
                                {"colors", {colors[0], colors[1], colors[2], colors[3]}},
                                {"contrasts", {contrasts[0], contrasts[1], contrasts[2], contrasts[3]}}};
            PutName(o, "file", SpuFileName(catalog, spu));
            // The NAV pack by its LBA in its own file, as "lba" counts; the
            // index over the whole set is the one the window seeks by.
            PutName(o, "navFile", FileName(catalog, nav.file));
            o["navLba"] = nav.lba;
            o["navLbaInSet"] = spu->vobuPack;
            AddTimes(o, times);
            o["titles"] = PlacesJson(places);
            if (options.commands) {
                o["commands"] = Listing(catalog, spu);
                o["sequences"] = Sequences(spu);
            }
            // Strings are dumped with their line breaks escaped: every
            // break in the text is layout, and each goes one level deeper.
            const std::string dumped = JsonText(o);
            std::string text = k ? ",\n  " : "\n  ";
            text.reserve(dumped.size() * 2);
            for (const char c : dumped) {
                text.push_back(c);
                if (c == '\n') text.append("  ");
            }
            std::fwrite(text.data(), 1, text.size(), stdout);
            continue;
        }
        // LBA and NAV count within their file: the NAV pack's file is named
        // when it is not the SPU's. Colours and contrasts by pixel code,
        // labelled, as set takes them.
        const std::string navText =
            (nav.file == SpuFileIndex(catalog, spu) ? "" : FileName(catalog, nav.file) + ":") + std::to_string(nav.lba);
        std::printf("%d 0x%x %s LBA %d V/CID %d/%d NAV %s size %d packs %d area %d,%d-%d,%d duration %s "
                    "colors b=%d p=%d e1=%d e2=%d contrasts b=%d p=%d e1=%d e2=%d forced %s %s%s%s\n",
                    spu->number, 0x20 + spu->stream, SpuFileName(catalog, spu).c_str(), spu->packLba[0],
                    spu->vobId, spu->cellId, navText.c_str(), spu->size, spu->packCount, spu->sx, spu->sy, spu->ex,
                    spu->ey, SpuDuration(spu).c_str(), colors[0], colors[1], colors[2], colors[3], contrasts[0],
                    contrasts[1], contrasts[2], contrasts[3], spu->IsForced() ? "on" : "off",
                    TimesText(times).c_str(), PlacesText(places, shown).c_str(),
                    spu->SequencesOverlap() ? " sequences overlap: not editable" : "");
        if (options.commands)
            for (const std::string& line : Listing(catalog, spu)) std::fputs(line.c_str(), stdout);
    }
    if (options.json && count) std::fputs("\n]\n", stdout);
    return 0;
}
