// tessera-cli info: the files, the video format, the streams and the V/CIDs.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cliset.h"
#include "cli/jsontext.h"
#include "common/plural.h"

namespace {

// Streams 0..maxStream, or none when no subpicture pack was met at all; and
// up to the last one the IFO names, SPUs or not.
int StreamsShown(const CSubpicCatalog& c)
{
    // A maxStream of 0 can mean that stream 0 has SPUs or that nothing was found, so the lookup of
    // stream 0's first SPU tells the two apart. With a maxStream of 2 the count starts at 3.
    int shown = c.maxStream.load() == 0 && c.StreamSpu(0, 0) == nullptr ? 0 : c.maxStream.load() + 1;
    // The last listed stream sets the count, so streams in a gap are shown too: with shown at 1
    // and only stream 3 listed, the result is 4 and streams 1 and 2 appear as well.
    for (int s = shown; s < MAX_STREAMS; ++s)
        if (c.StreamAttributesOf(s).listed) shown = s + 1;
    return shown;
}

// What the IFO says of a stream, as JSON: null where it says nothing.
void PutAttributes(nlohmann::json& o, const StreamAttributes& a)
{
    // An empty language becomes null, not "", so that a script can test for one value.
    o["language"] = a.language[0] ? nlohmann::json(a.language) : nlohmann::json(nullptr);
    const char* extension = CodeExtensionName(a.codeExtension);
    o["extension"] = extension ? nlohmann::json(extension) : nlohmann::json(nullptr);
    o["roles"] = RoleNames(a.roles);
    // The number means something only when the IFO lists the stream, so an unlisted one gets null
    // and not a misleading 0.
    o["logical"] = a.listed ? nlohmann::json(a.logical) : nlohmann::json(nullptr);
}

// The display aspect ratio an MPEG-2 sequence header's aspect code stands
// for; null when it names none (0, or one of the reserved codes).
const char* AspectRatio(int code)
{
    switch (code) {
    case 1: return "1:1";
    case 2: return "4:3";
    case 3: return "16:9";
    case 4: return "2.21:1";
    default: return nullptr;
    }
}

// The key holds the VOB ID above its low 8 bits and the Cell ID in them: 0x0102 gives "1/2".
// Sixteen bytes hold the longest text an int32_t can give.
std::string Vcid(int32_t key)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d/%d", key >> 8, key & 0xFF);
    return text;
}

// A title of the IFO and the SPUs it plays.
struct TitleFacts {
    // Borrowed from the navigation tables, not owned: it is good only while those tables stay
    // alive.
    const TitleInfo* info;
    int spus = 0;
};

std::vector<TitleFacts> Titles(const CSubpicCatalog& catalog)
{
    std::vector<TitleFacts> out;
    const std::shared_ptr<const CNavTables> tables = catalog.TitleTables();
    // Without tables there are no titles to count for, and an empty list makes the callers leave
    // the titles out or write an empty array.
    if (!tables) return out;
    for (const TitleInfo& t : tables->Titles()) {
        out.push_back({&t, 0});
    }
    // An SPU counts once in each title that plays it, whatever its angles.
    for (int k = 0; k < catalog.spuCount.load(); ++k) {
        // Remembers the title counted last, which relies on the places of one title standing
        // together: places in titles 1, 1, 2 add one to title 1 and one to title 2.
        int last = -1;
        for (const TitlePlace& p : catalog.PlacesOf(catalog.Spu(k))) {
            if (p.title == last) continue;
            last = p.title;
            // Titles are matched by their number, not by their position in the list; a place whose
            // number is not listed adds to nothing.
            for (TitleFacts& f : out)
                if (f.info->number == p.title) ++f.spus;
        }
    }
    return out;
}

// Bit s of the mask stands for sub-stream 0x20 + s, so 0x5 gives "0x20, 0x22"; an empty mask gives
// "none".
std::string StreamIds(uint32_t streams)
{
    std::string text;
    for (int s = 0; s < MAX_STREAMS; ++s)
        if (streams & (1u << s)) {
            // The longest piece is a separator and an ID, such as ", 0x3f": six characters and the
            // terminator.
            char id[8];
            std::snprintf(id, sizeof id, "%s0x%02x", text.empty() ? "" : ", ", 0x20 + s);
            text += id;
        }
    return text.empty() ? "none" : text;
}

// The info of one set: printed, or as JSON into `into` when given (else
// printed as JSON with `json`). 0, or 1 when the set cannot be opened.
int InfoOf(const std::vector<std::string>& files, bool json, nlohmann::json* into)
{
    CSubpicCatalog catalog;
    // A set that does not open returns before anything is printed or `into` is touched, so a
    // caller must check the result before it uses the object.
    if (OpenAndScan(catalog, files, false) != 0) return 1;
    // This is a global, not a member of the catalog, so it is read right after this set's own
    // scan, before a later set is opened.
    const int format = g_videoFormat.load();
    // Both JSON cases are built here and return at the end of the block; the plain text below runs
    // only when neither is asked for.
    if (json || into) {
        nlohmann::json out;
        out["files"] = nlohmann::json::array();
        for (int i = 0; i < catalog.fileCount; ++i) {
            nlohmann::json file = nlohmann::json::object();
            PutName(file, "path", catalog.filePaths[i]);
            file["packs"] = catalog.filePackCount[i];
            out["files"].push_back(file);
        }
        out["videoFormat"] = VideoFormatName(format);
        out["aspectCode"] = catalog.aspectCode.load();
        const char* aspect = AspectRatio(catalog.aspectCode.load());
        out["aspect"] = aspect ? nlohmann::json(aspect) : nlohmann::json(nullptr);
        out["spuCount"] = catalog.spuCount.load();
        out["streams"] = nlohmann::json::array();
        for (int s = 0; s < StreamsShown(catalog); ++s) {
            char id[16];
            std::snprintf(id, sizeof id, "0x%02x", 0x20 + s);
            const int spus = catalog.streamSpuCount[s].load();
            // The ID goes out under two keys, and so does the SPU count below; each pair must keep
            // the same value for scripts that read either one.
            nlohmann::json stream = {{"id", id}, {"stream", s}, {"streamId", id}};
            PutAttributes(stream, catalog.StreamAttributesOf(s));
            stream["spus"] = spus;
            stream["spuCount"] = spus;
            out["streams"].push_back(stream);
        }
        const std::shared_ptr<const CNavTables> tables = catalog.TitleTables();
        // Null tells a script that there are no titles at all; otherwise the word says whose
        // numbering "title" follows in the entries below.
        out["titleNumbers"] = !tables || tables->Titles().empty() ? nlohmann::json(nullptr)
                              : tables->discNumbers             ? nlohmann::json("disc")
                                                                : nlohmann::json("titleSet");
        out["titles"] = nlohmann::json::array();
        // The entries point into the tables, which `tables` above holds on to until this block
        // ends.
        for (const TitleFacts& f : Titles(catalog)) {
            nlohmann::json streams = nlohmann::json::array();
            for (int s = 0; s < MAX_STREAMS; ++s) {
                char id[8];
                std::snprintf(id, sizeof id, "0x%02x", 0x20 + s);
                if (f.info->streams & (1u << s)) streams.push_back(id);
            }
            out["titles"].push_back({{"title", f.info->number},
                                     {"titleSetTitle", f.info->setTitle},
                                     {"chapters", f.info->chapters},
                                     {"angles", f.info->angles},
                                     {"length", FormatTitleTime(f.info->length)},
                                     {"lengthSeconds", TitleSeconds(f.info->length)},
                                     {"streams", streams},
                                     {"spus", f.spus}});
        }
        out["vcids"] = nlohmann::json::array();
        for (int k = 0; k < catalog.vcidCount.load(); ++k) out["vcids"].push_back(Vcid(catalog.Vcid(k)));
        // The caller that passes `into` prints one document for several sets, so nothing may be
        // printed here in that case.
        if (into) *into = std::move(out);
        else std::printf("%s\n", JsonText(out).c_str());
        return 0;
    }
    for (int i = 0; i < catalog.fileCount; ++i)
        std::printf("File %s: %s\n", catalog.filePaths[i], Counted(catalog.filePackCount[i], "pack").c_str());
    const char* aspect = AspectRatio(catalog.aspectCode.load());
    std::printf("Video format: %s, aspect code %d (%s)\n", VideoFormatName(format), catalog.aspectCode.load(),
                aspect ? aspect : "unknown");
    for (int s = 0; s < StreamsShown(catalog); ++s) {
        const StreamAttributes a = catalog.StreamAttributesOf(s);
        std::printf("Stream %s: %s", StreamLabel(s, a).c_str(), Counted(catalog.streamSpuCount[s].load(), "SPU").c_str());
        if (a.listed) std::printf(", logical stream %d", a.logical);
        if (const char* extension = CodeExtensionName(a.codeExtension)) std::printf(", %s", extension);
        std::printf("\n");
    }
    const std::vector<TitleFacts> titles = Titles(catalog);
    // A title in the list proves that the tables exist, so they are used here without a null
    // check.
    if (!titles.empty())
        std::printf("Titles (%s):\n", catalog.TitleTables()->discNumbers ? "numbered as the disc does"
                                       : catalog.TitleTables()->vmgRead
                                           ? "the title set's own numbers, VIDEO_TS.IFO does not list this title set"
                                           : "the title set's own numbers, no VIDEO_TS.IFO");
    for (const TitleFacts& f : titles) {
        const TitleInfo& t = *f.info;
        std::printf("Title %d: %d chapter%s, %d angle%s, length %s, streams %s, %d SPUs\n", t.number, t.chapters,
                    t.chapters == 1 ? "" : "s", t.angles, t.angles == 1 ? "" : "s", FormatTitleTime(t.length).c_str(),
                    StreamIds(t.streams).c_str(), f.spus);
    }
    std::printf("V/CIDs:");
    for (int k = 0; k < catalog.vcidCount.load(); ++k) std::printf(" %s", Vcid(catalog.Vcid(k)).c_str());
    std::printf("\nSPUs: %d\n", catalog.spuCount.load());
    return 0;
}

}  // namespace

int RunInfo(const CliOptions& options)
{
    // No title sets to go through means that the files themselves are the one set, whose JSON then
    // has no "titleSets" wrapper.
    if (options.titleSets.empty()) return InfoOf(options.files, options.json, nullptr);
    // A folder of several title sets: each in turn.
    nlohmann::json all = {{"titleSets", nlohmann::json::array()}};
    int code = 0;
    for (size_t k = 0; k < options.titleSets.size(); ++k) {
        const TitleSetFiles& set = options.titleSets[k];
        if (!options.json) {
            std::printf("%sTitle set --vts %s: %s\n", k ? "\n" : "", set.choice.c_str(), set.label.c_str());
            // Pushes the heading out before the set is opened, so that messages written to stderr
            // meanwhile do not come ahead of it when stdout is buffered.
            std::fflush(stdout);
        }
        nlohmann::json one;
        // With JSON the set fills `one` and prints nothing; without it the set prints its own
        // text.
        const int r = InfoOf(set.paths, options.json, options.json ? &one : nullptr);
        // A set that fails does not stop the others, and the worst result is kept: 0, 1, 0 gives
        // 1.
        code = std::max(code, r);
        if (options.json) {
            nlohmann::json entry = {{"vts", set.choice}, {"label", set.label}};
            // The set's keys join "vts" and "label" on the same level. A failed set keeps only
            // those two, so it still shows in the array.
            if (r == 0) entry.update(one);
            all["titleSets"].push_back(entry);
        }
    }
    if (options.json) std::printf("%s\n", JsonText(all).c_str());
    return code;
}
