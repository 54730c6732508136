// tessera-cli export: the selected SPUs as PNG files (one per SPU, on every
// core), as a VobSub pair (NAME.idx + NAME.sub) or as BDN XML with PNGs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "catalog/titletime.h"
#include "cli/cliset.h"
#include "common/setfile.h"
#include "common/sinks.h"
#include "export/bdnwriter.h"
#include "export/languagecodes.h"
#include "export/outputfile.h"
#include "export/pngexport.h"
#include "export/vobsubwriter.h"
#include "ifo/ifofile.h"
#include "ifo/navtables.h"
#include "spu/subpic.h"

namespace {

// Says once per export why SPUs come out in the default palette: no IFO file
// to read, or no colour table in it for a V/CID.
class CPaletteNotes {
public:
    CPaletteNotes(const char* ifoPath, const char* what) : ifo(ifoPath), pictures(what)
    {
        const int fd = OpenSetFile(ifoPath, O_RDONLY);
        ifoReadable = fd >= 0;
        CloseSetFile(fd);
    }
    void DefaultFor(const CSubpic* spu)
    {
        if (!ifoReadable) {
            if (!toldNoIfo)
                std::fprintf(stderr, "Note: no IFO file %s to read: %s\n", ifo.c_str(), pictures.c_str());
            toldNoIfo = true;
            return;
        }
        const int key = spu->vobId * 256 + spu->cellId;
        if (std::find(told.begin(), told.end(), key) != told.end()) return;
        told.push_back(key);
        std::fprintf(stderr, "Note: %s has no colour table for V/CID %d/%d: its SPUs are in the default palette\n",
                     ifo.c_str(), spu->vobId, spu->cellId);
    }

private:
    std::string ifo, pictures;
    bool ifoReadable = false;
    bool toldNoIfo = false;
    std::vector<int> told;
};

// NUMBER_0xSTREAM_LBA.png
std::string PngName(const CSubpic* spu)
{
    char name[64];
    std::snprintf(name, sizeof name, "%05d_0x%02x_%d.png", spu->number, 0x20 + spu->stream, spu->packLba[0]);
    return name;
}

// The tasks of a PNG export of the selection into `folderOf(spu)`.
std::vector<PngTask> PngTasks(CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected,
                              const CliOptions& options, bool forBdn,
                              const std::function<std::string(const CSubpic*)>& folderOf)
{
    CPaletteNotes notes(IfoPathForVob(catalog.filePaths[0]), forBdn ? "the PNGs are in the default palette, with the "
                                                                      "SPUs' contrasts"
                                                                    : "the PNGs are in the default palette");
    std::vector<PngTask> tasks(selected.size());
    for (size_t k = 0; k < selected.size(); ++k) {
        PngTask& task = tasks[k];
        task.spu = selected[k];
        task.path = folderOf(task.spu) + "/" + PngName(task.spu);
        task.hasClut = !options.noClut && catalog.ClutFor(task.spu, &task.clut);
        if (!task.hasClut && !options.noClut) notes.DefaultFor(task.spu);
        task.contrastAlpha = forBdn;
        task.crop = forBdn;
        task.replace = options.force;
        task.commit = !forBdn;  // a BDN's files take their names together
    }
    return tasks;
}

// Writes the tasks' PNGs on every core, with the progress on a terminal, and
// reports each SPU in order: `written` for a PNG on disk, `writeFailed` for
// one that could not be written. The failures.
int RunPngTasks(CSubpicCatalog& catalog, const std::vector<PngTask>& tasks,
                const std::function<void(size_t k, const PngOutcome&)>& written,
                const std::function<void(size_t k)>& writeFailed = {})
{
    int failures = 0;
    WritePngs(
        tasks, DefaultWorkerCount(),
        [&](size_t k, const PngOutcome& outcome) {
            const CSubpic* spu = tasks[k].spu;
            if (outcome.status != PngOutcome::WRITTEN) ClearProgress(stderr);
            switch (outcome.status) {
            case PngOutcome::WRITTEN: written(k, outcome); break;
            case PngOutcome::UNDECODABLE:
                std::fprintf(stderr, "Error: SPU %d (%s, LBA %d) cannot be decoded\n", spu->number,
                             SpuFileName(catalog, spu).c_str(), spu->packLba[0]);
                ++failures;
                break;
            case PngOutcome::NOTHING_VISIBLE:
                std::fprintf(stderr, "Note: SPU %d (%s, LBA %d) has no visible pixel: left out\n", spu->number,
                             SpuFileName(catalog, spu).c_str(), spu->packLba[0]);
                break;
            case PngOutcome::WRITE_FAILED:
                std::fprintf(stderr, "Error: cannot write %s%s%s\n", tasks[k].path.c_str(), outcome.error ? ": " : "",
                             outcome.error ? std::strerror(outcome.error) : "");
                if (writeFailed) writeFailed(k);
                ++failures;
                break;
            }
        },
        [](size_t finished, size_t count) { SendStatus("%zu of %zu SPUs done", finished, count); });
    if (!tasks.empty()) SendStatus("%zu of %zu SPUs done", tasks.size(), tasks.size());
    EndProgress();
    return failures;
}

int ExportPng(CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected, const CliOptions& options)
{
    const std::vector<PngTask> tasks = PngTasks(catalog, selected, options, false, [&](const CSubpic*) { return options.outDir; });
    std::vector<std::string> paths;
    for (const PngTask& task : tasks) paths.push_back(task.path);
    if (RefuseExisting(paths, options)) return 1;
    const int failures = RunPngTasks(catalog, tasks, [&](size_t k, const PngOutcome&) {
        ClearProgress(stdout);
        std::printf("%s\n", tasks[k].path.c_str());
    });
    return failures ? 1 : 0;
}

}  // namespace

// Refuses, before anything is written, files to write whose names are taken
// already (without --force): names them, at most ten, and returns 1.
int RefuseExisting(const std::vector<std::string>& paths, const CliOptions& options)
{
    if (options.force) return 0;
    const std::vector<std::string> existing = ExistingOutputs(paths);
    if (existing.empty()) return 0;
    constexpr size_t SHOWN = 10;
    std::fprintf(stderr, "Error: %zu of the files to write exist already (--force replaces them):\n", existing.size());
    for (size_t i = 0; i < existing.size() && i < SHOWN; ++i) std::fprintf(stderr, "  %s\n", existing[i].c_str());
    if (existing.size() > SHOWN) std::fprintf(stderr, "  and %zu more\n", existing.size() - SHOWN);
    return 1;
}

std::string SetName(const CSubpicCatalog& catalog)
{
    std::string name = std::filesystem::path(catalog.filePaths[0]).stem().string();
    if (name.size() == 8 && name.compare(0, 4, "VTS_") == 0 && name[6] == '_' && name[7] >= '1' && name[7] <= '9')
        name.resize(6);
    return name;
}

// The times of the selected SPUs on the title's clock (90 kHz). An SPU
// without a PTS takes the time of the one before it in its stream (0 for
// the first), so that the order stays; stderr says how many did, and when
// the times are relative to the set.
std::vector<TitleTimes> ExportTimes(const CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected)
{
    std::vector<TitleTimes> times(selected.size());
    int64_t last[MAX_STREAMS] = {};
    int unknown = 0;
    bool relative = false;
    for (size_t k = 0; k < selected.size(); ++k) {
        TitleTimes& t = times[k];
        t = catalog.TimesOf(selected[k]);
        const int s = selected[k]->stream;
        if (!t.known) {
            ++unknown;
            t = TitleTimes{};
            t.ptsTime = t.start = last[s];
        }
        relative |= t.known && t.relativeToSet;
        last[s] = t.ptsTime;
    }
    if (unknown)
        std::fprintf(stderr, "Note: %d SPUs have no PTS: each has the time of the SPU before it in its stream\n",
                     unknown);
    if (relative)
        std::fprintf(stderr, "Note: %s: the times are relative to the set's first video picture\n",
                     catalog.HasIfoTables() ? "some V/CIDs are in no PGC of the IFO" : "no IFO");
    return times;
}

namespace {

bool Ntsc() { return g_videoFormat.load() == 2; }

// The language of a stream for the .idx and the BDN, ISO 639-1; "" unknown:
// that of the domain of the stream's first SPU exported.
std::string StreamLanguage(const CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected, int stream)
{
    for (const CSubpic* spu : selected)
        if (spu->stream == stream) return catalog.StreamAttributesOf(spu).language;
    return catalog.StreamAttributesOf(stream).language;
}

// A stand-in palette for a set without colour tables: a grey ramp.
void GreyPalette(uint8_t palette[16][3])
{
    for (int i = 0; i < 16; ++i) std::memset(palette[i], i * 17, 3);
}

int ExportVobSub(CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected, const CliOptions& options)
{
    if (selected.empty()) {
        std::fprintf(stderr, "Note: no SPUs selected: nothing exported\n");
        return 0;
    }
    const std::string base = options.outDir + "/" + SetName(catalog);
    if (RefuseExisting({base + ".idx", base + ".sub"}, options)) return 1;
    CVobSubWriter writer;
    if (!writer.Open(base, options.force)) {
        std::fprintf(stderr, "Error: %s\n", writer.Error().c_str());
        return 1;
    }
    CVobSubWriter::Header header;
    header.height = Ntsc() ? 480 : 576;
    // The .idx holds one palette: the colour table of the first SPU's V/CID.
    Clut first{};
    const CSubpic* firstSpu = selected.front();
    const bool haveClut = !options.noClut && catalog.ClutFor(firstSpu, &first);
    if (haveClut) std::memcpy(header.palette, first.rgb, sizeof header.palette);
    else GreyPalette(header.palette);
    if (!haveClut && !options.noClut) {
        if (catalog.HasIfoTables())
            std::fprintf(stderr, "Note: %s has no colour table for V/CID %d/%d: the .idx has a grey palette\n",
                         IfoPathForVob(catalog.filePaths[0]), firstSpu->vobId, firstSpu->cellId);
        else
            std::fprintf(stderr, "Note: no IFO file %s to read: the .idx has a grey palette\n",
                         IfoPathForVob(catalog.filePaths[0]));
    }
    std::vector<int> otherPalette;  // V/CID keys whose own table differs
    bool streams[MAX_STREAMS] = {};
    const std::vector<TitleTimes> times = ExportTimes(catalog, selected);
    for (size_t k = 0; k < selected.size(); ++k) {
        CSubpic* spu = selected[k];
        streams[spu->stream] = true;
        Clut own;
        const int key = spu->vobId * 256 + spu->cellId;
        if (haveClut && catalog.ClutFor(spu, &own) && std::memcmp(own.rgb, first.rgb, sizeof own.rgb) != 0 &&
            std::find(otherPalette.begin(), otherPalette.end(), key) == otherPalette.end())
            otherPalette.push_back(key);
        if (!writer.Add(spu->stream, spu->bytes, spu->size, times[k].ptsTime)) {
            std::fprintf(stderr, "Error: %s\n", writer.Error().c_str());
            return 1;
        }
    }
    if (!otherPalette.empty()) {
        std::string list;
        for (const int key : otherPalette) list += " " + std::to_string(key / 256) + "/" + std::to_string(key % 256);
        std::fprintf(stderr, "Note: the .idx holds the colour table of V/CID %d/%d; exported with it, not their own:%s\n",
                     firstSpu->vobId, firstSpu->cellId, list.c_str());
    }
    for (int s = 0; s < MAX_STREAMS; ++s)
        if (streams[s]) header.languages[s] = StreamLanguage(catalog, selected, s);
    if (!writer.Finish(header)) {
        std::fprintf(stderr, "Error: %s\n", writer.Error().c_str());
        return 1;
    }
    std::printf("%s\n%s\n", writer.IdxPath().c_str(), writer.SubPath().c_str());
    return 0;
}

// Gives a stream's PNGs their names, then writes its index.xml; on any
// failure (said on stderr) removes what of it took a name. False then.
bool CommitBdn(const CBdnWriter& writer, const std::string& path, std::vector<std::shared_ptr<COutputFile>>& pngs,
               bool replace)
{
    std::string error;
    bool done = true;
    for (const auto& png : pngs)
        if (!png->Commit()) {
            error = png->Message();
            done = false;
            break;
        }
    if (done && !writer.Write(path, replace, error)) done = false;
    if (done) return true;
    std::fprintf(stderr, "Error: %s\n", error.c_str());
    for (const auto& png : pngs) {
        if (png->Committed()) ::unlink(png->Path().c_str());
        png->Discard();
    }
    return false;
}

int ExportBdn(CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected, const CliOptions& options)
{
    if (selected.empty()) {
        std::fprintf(stderr, "Note: no SPUs selected: nothing exported\n");
        return 0;
    }
    // One BDN per stream: in the folder itself for one, else in a folder
    // per stream (0x20, 0x21, ...).
    bool streams[MAX_STREAMS] = {};
    for (const CSubpic* spu : selected) streams[spu->stream] = true;
    const bool several = std::count(std::begin(streams), std::end(streams), true) > 1;
    std::string folders[MAX_STREAMS];
    for (int s = 0; s < MAX_STREAMS; ++s) {
        if (!streams[s]) continue;
        char id[8];
        std::snprintf(id, sizeof id, "0x%02x", 0x20 + s);
        folders[s] = several ? options.outDir + "/" + id : options.outDir;
    }
    const std::vector<PngTask> tasks =
        PngTasks(catalog, selected, options, true, [&](const CSubpic* spu) { return folders[spu->stream]; });
    std::vector<std::string> paths;
    for (int s = 0; s < MAX_STREAMS; ++s)
        if (streams[s]) paths.push_back(folders[s] + "/index.xml");
    for (const PngTask& task : tasks) paths.push_back(task.path);
    if (RefuseExisting(paths, options)) return 1;
    for (int s = 0; s < MAX_STREAMS; ++s) {
        if (!streams[s]) continue;
        std::error_code ec;
        std::filesystem::create_directories(folders[s], ec);
        if (!std::filesystem::is_directory(folders[s])) {
            std::fprintf(stderr, "Error: cannot make the folder %s%s%s\n", folders[s].c_str(), ec ? ": " : "",
                         ec ? ec.message().c_str() : "");
            return 1;
        }
    }
    const std::vector<TitleTimes> times = ExportTimes(catalog, selected);
    std::vector<CBdnWriter> writers;
    int writerOf[MAX_STREAMS];
    for (int s = 0; s < MAX_STREAMS; ++s) {
        writerOf[s] = -1;
        if (!streams[s]) continue;
        writerOf[s] = static_cast<int>(writers.size());
        writers.emplace_back(SetName(catalog), Iso639Part2(StreamLanguage(catalog, selected, s)), Ntsc());
    }
    // Each stream's PNGs wait under their temporary names until all are
    // written; then they take their names, and its index.xml last.
    std::vector<std::shared_ptr<COutputFile>> pending[MAX_STREAMS];
    int writeFailures[MAX_STREAMS] = {};
    const int failures = RunPngTasks(catalog, tasks, [&](size_t k, const PngOutcome& outcome) {
        const CSubpic* spu = tasks[k].spu;
        pending[spu->stream].push_back(outcome.pending);
        CBdnWriter::Event e;
        e.in = times[k].start;
        e.hasEnd = times[k].hasEnd;
        e.out = times[k].end;
        e.forced = spu->IsForced();
        e.png = PngName(spu);
        e.width = outcome.rect.width;
        e.height = outcome.rect.height;
        e.x = spu->sx + outcome.rect.x;
        e.y = spu->sy + outcome.rect.y;
        writers[static_cast<size_t>(writerOf[spu->stream])].Add(e);
    }, [&](size_t k) { ++writeFailures[tasks[k].spu->stream]; });
    bool failed = failures != 0;
    for (int s = 0; s < MAX_STREAMS; ++s) {
        if (!streams[s]) continue;
        const std::string path = folders[s] + "/index.xml";
        if (writeFailures[s]) {
            std::fprintf(stderr, "Error: %s not written: %d of its PNGs could not be written\n", path.c_str(),
                         writeFailures[s]);
            failed = true;
            continue;  // its PNGs go with their temporary names
        }
        if (!CommitBdn(writers[static_cast<size_t>(writerOf[s])], path, pending[s], options.force)) {
            failed = true;
            continue;
        }
        std::printf("%s\n", path.c_str());
    }
    return failed ? 1 : 0;
}

}  // namespace

bool IsTextFormat(const std::string& format) { return format == "srt" || format == "vtt" || format == "ass"; }

int RunExport(const CliOptions& options)
{
    if (!IsTextFormat(options.format))
        for (const char* textOnly : {"--json", "--ocr-lang", "--ocr-ink"})
            if (options.Given(textOnly))
                return CommandLineError("export", std::string(textOnly) + " is for the text formats: srt, vtt, ass");
    CSubpicCatalog catalog;
    catalog.clutConversion = CLUT_STUDIO_RANGE;
    if (OpenAndScan(catalog, options.files, false) != 0) return 1;
    std::vector<CSubpic*> selected;
    if (const int r = SelectSpus(catalog, options, selected)) return r;
    if (options.forcedOnly)
        selected.erase(std::remove_if(selected.begin(), selected.end(), [](const CSubpic* spu) { return !spu->IsForced(); }),
                       selected.end());
    // Made once the files and the selection are known to be good, so that a
    // refused command line leaves no empty folder behind.
    std::error_code ec;
    std::filesystem::create_directories(options.outDir, ec);
    if (!std::filesystem::is_directory(options.outDir)) {
        std::fprintf(stderr, "Error: cannot make the folder %s%s%s\n", options.outDir.c_str(), ec ? ": " : "",
                     ec ? ec.message().c_str() : "");
        return 1;
    }
    if (options.format == "vobsub") return ExportVobSub(catalog, selected, options);
    if (options.format == "bdn") return ExportBdn(catalog, selected, options);
    if (IsTextFormat(options.format)) return ExportText(catalog, selected, options);
    return ExportPng(catalog, selected, options);
}
