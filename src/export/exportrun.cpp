#include "export/exportrun.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/setfile.h"
#include "export/bdnwriter.h"
#include "export/languagecodes.h"
#include "export/outputfile.h"
#include "export/pngexport.h"
#include "export/vobsubwriter.h"
#include "ifo/ifofile.h"
#include "spu/subpic.h"

namespace {

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printed(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The name of the open file that holds an SPU's first pack.
std::string SpuFile(const CSubpicCatalog& catalog, const CSubpic* spu)
{
    for (int i = 0; i < catalog.fileCount; ++i)
        if (catalog.files[i] == spu->packFile[0]) return BaseName(catalog.filePaths[i]);
    return "";
}

// Says once per export why SPUs come out in the default palette: no IFO file
// to read, or no colour table in it for a V/CID.
class CPaletteNotes {
public:
    CPaletteNotes(const char* ifoPath, const char* what, IExportReport& to) : ifo(ifoPath), pictures(what), report(to)
    {
        const int fd = OpenSetFile(ifoPath, O_RDONLY);
        ifoReadable = fd >= 0;
        CloseSetFile(fd);
    }
    void DefaultFor(const CSubpic* spu)
    {
        if (!ifoReadable) {
            if (!toldNoIfo) report.Note("no IFO file " + ifo + " to read: " + pictures);
            toldNoIfo = true;
            return;
        }
        const int key = spu->vobId * 256 + spu->cellId;
        if (std::find(told.begin(), told.end(), key) != told.end()) return;
        told.push_back(key);
        report.Note(Printed("%s has no colour table for V/CID %d/%d: its SPUs are in the default palette", ifo.c_str(),
                            spu->vobId, spu->cellId));
    }

private:
    std::string ifo, pictures;
    IExportReport& report;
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
                              const ExportRequest& request, bool forBdn,
                              const std::function<std::string(const CSubpic*)>& folderOf, IExportReport& report)
{
    CPaletteNotes notes(IfoPathForVob(catalog.filePaths[0]),
                        forBdn ? "the PNGs are in the default palette, with the SPUs' contrasts"
                               : "the PNGs are in the default palette",
                        report);
    std::vector<PngTask> tasks(selected.size());
    for (size_t k = 0; k < selected.size(); ++k) {
        PngTask& task = tasks[k];
        task.spu = selected[k];
        task.path = folderOf(task.spu) + "/" + PngName(task.spu);
        task.hasClut = !request.noClut && catalog.ExportClutFor(task.spu, &task.clut);
        if (!task.hasClut && !request.noClut) notes.DefaultFor(task.spu);
        task.contrastAlpha = forBdn;
        task.crop = forBdn;
        task.replace = request.force;
        task.commit = !forBdn;  // a BDN's files take their names together
    }
    return tasks;
}

// Writes the tasks' PNGs on every core and reports each SPU in order:
// `written` for a PNG on disk, `writeFailed` for one that could not be
// written. The failures.
int RunPngTasks(CSubpicCatalog& catalog, const std::vector<PngTask>& tasks, const ExportRequest& request,
                IExportReport& report, const std::function<void(size_t k, const PngOutcome&)>& written,
                const std::function<void(size_t k)>& writeFailed = {})
{
    int failures = 0;
    WritePngs(
        tasks, DefaultWorkerCount(),
        [&](size_t k, const PngOutcome& outcome) {
            const CSubpic* spu = tasks[k].spu;
            switch (outcome.status) {
            case PngOutcome::WRITTEN: written(k, outcome); break;
            case PngOutcome::UNDECODABLE:
                report.Error(Printed("SPU %d (%s, LBA %d) cannot be decoded", spu->number, SpuFile(catalog, spu).c_str(),
                                     spu->packLba[0]));
                ++failures;
                break;
            case PngOutcome::NOTHING_VISIBLE:
                report.Note(Printed("SPU %d (%s, LBA %d) has no visible pixel: left out", spu->number,
                                    SpuFile(catalog, spu).c_str(), spu->packLba[0]));
                break;
            case PngOutcome::WRITE_FAILED:
                report.Error("cannot write " + tasks[k].path +
                             (outcome.error ? std::string(": ") + std::strerror(outcome.error) : std::string()));
                if (writeFailed) writeFailed(k);
                ++failures;
                break;
            }
        },
        [&](size_t finished, size_t count) { report.Progress(finished, count); }, request.stop);
    if (!tasks.empty()) report.Progress(tasks.size(), tasks.size());
    report.ProgressEnded();
    return failures;
}

bool Stopped(const ExportRequest& request) { return request.stop && request.stop->load(); }

int ExportPng(CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected, const ExportRequest& request,
              IExportReport& report)
{
    const std::vector<PngTask> tasks =
        PngTasks(catalog, selected, request, false, [&](const CSubpic*) { return request.outDir; }, report);
    std::vector<std::string> paths;
    for (const PngTask& task : tasks) paths.push_back(task.path);
    if (RefuseExistingOutputs(paths, request.force, report)) return 1;
    const int failures =
        RunPngTasks(catalog, tasks, request, report, [&](size_t k, const PngOutcome&) { report.Written(tasks[k].path); });
    return failures || Stopped(request) ? 1 : 0;
}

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

int ExportVobSub(CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected, const ExportRequest& request,
                 IExportReport& report)
{
    const std::string base = request.outDir + "/" + SetName(catalog);
    if (RefuseExistingOutputs({base + ".idx", base + ".sub"}, request.force, report)) return 1;
    CVobSubWriter writer;
    if (!writer.Open(base, request.force)) {
        report.Error(writer.Error());
        return 1;
    }
    CVobSubWriter::Header header;
    header.height = Ntsc() ? 480 : 576;
    // The .idx holds one palette: the colour table of the first SPU's V/CID.
    Clut first{};
    const CSubpic* firstSpu = selected.front();
    const bool haveClut = !request.noClut && catalog.ExportClutFor(firstSpu, &first);
    if (haveClut) std::memcpy(header.palette, first.rgb, sizeof header.palette);
    else GreyPalette(header.palette);
    if (!haveClut && !request.noClut) {
        if (catalog.HasIfoTables())
            report.Note(Printed("%s has no colour table for V/CID %d/%d: the .idx has a grey palette",
                                IfoPathForVob(catalog.filePaths[0]), firstSpu->vobId, firstSpu->cellId));
        else
            report.Note(Printed("no IFO file %s to read: the .idx has a grey palette", IfoPathForVob(catalog.filePaths[0])));
    }
    std::vector<int> otherPalette;  // V/CID keys whose own table differs
    bool streams[MAX_STREAMS] = {};
    const std::vector<TitleTimes> times = ExportTimes(catalog, selected, report);
    for (size_t k = 0; k < selected.size(); ++k) {
        CSubpic* spu = selected[k];
        streams[spu->stream] = true;
        Clut own;
        const int key = spu->vobId * 256 + spu->cellId;
        if (haveClut && catalog.ExportClutFor(spu, &own) && std::memcmp(own.rgb, first.rgb, sizeof own.rgb) != 0 &&
            std::find(otherPalette.begin(), otherPalette.end(), key) == otherPalette.end())
            otherPalette.push_back(key);
        if (!writer.Add(spu->stream, spu->bytes, spu->size, times[k].ptsTime)) {
            report.Error(writer.Error());
            return 1;
        }
    }
    if (!otherPalette.empty()) {
        std::string list;
        for (const int key : otherPalette) list += " " + std::to_string(key / 256) + "/" + std::to_string(key % 256);
        report.Note(Printed("the .idx holds the colour table of V/CID %d/%d; exported with it, not their own:%s",
                            firstSpu->vobId, firstSpu->cellId, list.c_str()));
    }
    for (int s = 0; s < MAX_STREAMS; ++s)
        if (streams[s]) header.languages[s] = StreamLanguage(catalog, selected, s);
    if (!writer.Finish(header)) {
        report.Error(writer.Error());
        return 1;
    }
    report.Written(writer.IdxPath());
    report.Written(writer.SubPath());
    return 0;
}

// Gives a stream's PNGs their names, then writes its index.xml; on any
// failure (reported) removes what of it took a name. False then.
bool CommitBdn(const CBdnWriter& writer, const std::string& path, std::vector<std::shared_ptr<COutputFile>>& pngs,
               bool replace, IExportReport& report)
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
    report.Error(error);
    for (const auto& png : pngs) {
        if (png->Committed()) ::unlink(png->Path().c_str());
        png->Discard();
    }
    return false;
}

int ExportBdn(CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected, const ExportRequest& request,
              IExportReport& report)
{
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
        folders[s] = several ? request.outDir + "/" + id : request.outDir;
    }
    const std::vector<PngTask> tasks = PngTasks(
        catalog, selected, request, true, [&](const CSubpic* spu) { return folders[spu->stream]; }, report);
    std::vector<std::string> paths;
    for (int s = 0; s < MAX_STREAMS; ++s)
        if (streams[s]) paths.push_back(folders[s] + "/index.xml");
    for (const PngTask& task : tasks) paths.push_back(task.path);
    if (RefuseExistingOutputs(paths, request.force, report)) return 1;
    for (int s = 0; s < MAX_STREAMS; ++s)
        if (streams[s] && !MakeExportFolder(folders[s], report)) return 1;
    const std::vector<TitleTimes> times = ExportTimes(catalog, selected, report);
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
    const int failures = RunPngTasks(
        catalog, tasks, request, report,
        [&](size_t k, const PngOutcome& outcome) {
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
        },
        [&](size_t k) { ++writeFailures[tasks[k].spu->stream]; });
    // A stopped export leaves no BDN half listed: its PNGs go with their
    // temporary names.
    if (Stopped(request)) return 1;
    bool failed = failures != 0;
    for (int s = 0; s < MAX_STREAMS; ++s) {
        if (!streams[s]) continue;
        const std::string path = folders[s] + "/index.xml";
        if (writeFailures[s]) {
            report.Error(Printed("%s not written: %d of its PNGs could not be written", path.c_str(), writeFailures[s]));
            failed = true;
            continue;  // its PNGs go with their temporary names
        }
        if (!CommitBdn(writers[static_cast<size_t>(writerOf[s])], path, pending[s], request.force, report)) {
            failed = true;
            continue;
        }
        report.Written(path);
    }
    return failed ? 1 : 0;
}

}  // namespace

bool IsPictureFormat(const std::string& format) { return format == "png" || format == "vobsub" || format == "bdn"; }

bool MakeExportFolder(const std::string& folder, IExportReport& report)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (std::filesystem::is_directory(folder)) return true;
    report.Error("cannot make the folder " + folder + (ec ? ": " + ec.message() : std::string()));
    return false;
}

bool RefuseExistingOutputs(const std::vector<std::string>& paths, bool force, IExportReport& report)
{
    if (force) return false;
    const std::vector<std::string> existing = ExistingOutputs(paths);
    if (existing.empty()) return false;
    report.Refused(existing);
    return true;
}

std::string SetName(const CSubpicCatalog& catalog)
{
    std::string name = std::filesystem::path(catalog.filePaths[0]).stem().string();
    if (name.size() == 8 && name.compare(0, 4, "VTS_") == 0 && name[6] == '_' && name[7] >= '1' && name[7] <= '9')
        name.resize(6);
    return name;
}

std::vector<TitleTimes> ExportTimes(const CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected,
                                    IExportReport& report)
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
        report.Note(Printed("%d SPUs have no PTS: each has the time of the SPU before it in its stream", unknown));
    if (relative)
        report.Note(Printed("%s: the times are relative to the set's first video picture",
                            catalog.HasIfoTables() ? "some V/CIDs are in no PGC of the IFO" : "no IFO"));
    return times;
}

int ExportSpus(CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected, const ExportRequest& request,
               IExportReport& report)
{
    if (!MakeExportFolder(request.outDir, report)) return 1;
    if (request.format != "png" && selected.empty()) {
        report.Note("no SPUs selected: nothing exported");
        return 0;
    }
    if (request.format == "vobsub") return ExportVobSub(catalog, selected, request, report);
    if (request.format == "bdn") return ExportBdn(catalog, selected, request, report);
    return ExportPng(catalog, selected, request, report);
}
