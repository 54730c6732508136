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
#include "export/titleplan.h"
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

// NUMBER_0xSTREAM_LBA.png, the name of an SPU's picture on the set's clock
// and in a BDN.
std::string PngName(const CSubpic* spu)
{
    char name[64];
    std::snprintf(name, sizeof name, "%05d_0x%02x_%d.png", spu->number, 0x20 + spu->stream, spu->packLba[0]);
    return name;
}

// T02_0-01-02.345_0x20_0123.png: the title (and angle), the start on its
// clock, the stream and the SPU number, so that a title's PNGs sort by time.
std::string TitlePngName(const TitleOutput& output, const PlannedSpu& planned)
{
    if (output.title == 0) return PngName(planned.spu);
    std::string time = FormatTitleTime(planned.times.start);
    std::replace(time.begin(), time.end(), ':', '-');
    char rest[48];
    std::snprintf(rest, sizeof rest, "_0x%02x_%04d.png", 0x20 + planned.spu->stream, planned.spu->number);
    return TitleTag(output) + "_" + time + rest;
}

// One PNG to write: the SPU and its path.
struct PngJob {
    CSubpic* spu;
    std::string path;
};

// The tasks of a PNG export of the jobs.
std::vector<PngTask> PngTasks(CSubpicCatalog& catalog, const std::vector<PngJob>& jobs, const ExportRequest& request,
                              bool forBdn, IExportReport& report)
{
    CPaletteNotes notes(IfoPathForVob(catalog.filePaths[0]),
                        forBdn ? "the PNGs are in the default palette, with the SPUs' contrasts"
                               : "the PNGs are in the default palette",
                        report);
    std::vector<PngTask> tasks(jobs.size());
    for (size_t k = 0; k < jobs.size(); ++k) {
        PngTask& task = tasks[k];
        task.spu = jobs[k].spu;
        task.path = jobs[k].path;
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

std::string StreamId(int stream) { return Printed("0x%02x", 0x20 + stream); }

// A line of times.tsv: number, stream, title, angle, start, end, file; the
// title and angle empty on the set's clock, the end where it has none.
std::string TimesRow(const TitleOutput& output, const PlannedSpu& planned, const std::string& file)
{
    std::string row = std::to_string(planned.spu->number) + "\t" + StreamId(planned.spu->stream) + "\t";
    row += output.title ? std::to_string(output.title) + "\t" + std::to_string(output.angle) + "\t" : "\t\t";
    row += FormatTitleTime(planned.times.start) + "\t";
    row += planned.times.hasEnd ? FormatTitleTime(planned.times.end) : "";
    return row + "\t" + file + "\n";
}

constexpr const char* TIMES_FILE = "times.tsv";

int ExportPng(CSubpicCatalog& catalog, const std::vector<TitleOutput>& outputs, const CHeldNotes& planNotes,
              const ExportRequest& request, IExportReport& report)
{
    // One PNG per SPU and place that plays it, named after the title and
    // the start there, written in SPU order; times.tsv lists them by title,
    // angle, stream and time.
    struct Row {
        CSubpic* spu;
        std::string name, line;
    };
    std::vector<Row> rows;
    for (const TitleOutput& output : outputs)
        for (const PlannedSpu& planned : output.spus) {
            const std::string name = TitlePngName(output, planned);
            rows.push_back({planned.spu, name, TimesRow(output, planned, name)});
        }
    std::vector<size_t> order(rows.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&rows](size_t a, size_t b) { return rows[a].spu->number < rows[b].spu->number; });
    std::vector<PngJob> jobs;
    for (const size_t k : order) jobs.push_back({rows[k].spu, request.outDir + "/" + rows[k].name});
    const std::vector<PngTask> tasks = PngTasks(catalog, jobs, request, false, report);
    const std::string timesPath = request.outDir + "/" + TIMES_FILE;
    std::vector<std::string> paths{timesPath};
    for (const PngTask& task : tasks) paths.push_back(task.path);
    if (RefuseExistingOutputs(paths, request.force, report)) return 1;
    planNotes.SayTo(report);
    std::vector<bool> written(rows.size());
    const int failures = RunPngTasks(catalog, tasks, request, report, [&](size_t k, const PngOutcome&) {
        report.Written(tasks[k].path);
        written[order[k]] = true;
    });
    std::string times = "number\tstream\ttitle\tangle\tstart\tend\tfile\n";
    for (size_t k = 0; k < rows.size(); ++k)
        if (written[k]) times += rows[k].line;
    // The list of the PNGs written, also of a stopped export's.
    COutputFile list;
    if (!list.Open(timesPath, request.force) || !list.Write(times) || !list.Commit()) {
        report.Error(list.Message());
        return 1;
    }
    report.Written(timesPath);
    return failures || Stopped(request) ? 1 : 0;
}

bool Ntsc() { return g_videoFormat.load() == 2; }

// The language of a stream for the .idx and the BDN, ISO 639-1; "" unknown:
// that of the domain of the output's first SPU.
std::string StreamLanguage(const CSubpicCatalog& catalog, const TitleOutput& output)
{
    if (!output.spus.empty()) return catalog.StreamAttributesOf(output.spus.front().spu).language;
    return catalog.StreamAttributesOf(output.stream).language;
}

// A stand-in palette for a set without colour tables: a grey ramp.
void GreyPalette(uint8_t palette[16][3])
{
    for (int i = 0; i < 16; ++i) std::memset(palette[i], i * 17, 3);
}

// The outputs [first, last) of one title and angle as one VobSub pair at `base`.
bool WriteVobSubPair(CSubpicCatalog& catalog, const TitleOutput* first, const TitleOutput* last,
                     const std::string& base, const ExportRequest& request, IExportReport& report)
{
    CVobSubWriter writer;
    if (!writer.Open(base, request.force)) {
        report.Error(writer.Error());
        return false;
    }
    // The pair's SPUs in the order they show, each stream's in order.
    std::vector<const PlannedSpu*> spus;
    for (const TitleOutput* o = first; o != last; ++o)
        for (const PlannedSpu& planned : o->spus) spus.push_back(&planned);
    std::stable_sort(spus.begin(), spus.end(), [](const PlannedSpu* a, const PlannedSpu* b) {
        return a->times.ptsTime < b->times.ptsTime;
    });
    const std::string idx = first->title ? BaseName(base.c_str()) + ".idx" : std::string("the .idx");
    CVobSubWriter::Header header;
    header.height = Ntsc() ? 480 : 576;
    // The .idx holds one palette: the colour table of the V/CID of its
    // first SPU in the set.
    const CSubpic* firstSpu = (*std::min_element(spus.begin(), spus.end(), [](const PlannedSpu* a, const PlannedSpu* b) {
                                  return a->spu->number < b->spu->number;
                              }))->spu;
    Clut firstClut{};
    const bool haveClut = !request.noClut && catalog.ExportClutFor(firstSpu, &firstClut);
    if (haveClut) std::memcpy(header.palette, firstClut.rgb, sizeof header.palette);
    else GreyPalette(header.palette);
    if (!haveClut && !request.noClut) {
        if (catalog.HasIfoTables())
            report.Note(Printed("%s has no colour table for V/CID %d/%d: %s has a grey palette",
                                IfoPathForVob(catalog.filePaths[0]), firstSpu->vobId, firstSpu->cellId, idx.c_str()));
        else
            report.Note(Printed("no IFO file %s to read: %s has a grey palette", IfoPathForVob(catalog.filePaths[0]),
                                idx.c_str()));
    }
    std::vector<int> otherPalette;  // V/CID keys whose own table differs
    for (const PlannedSpu* planned : spus) {
        const CSubpic* spu = planned->spu;
        Clut own;
        const int key = spu->vobId * 256 + spu->cellId;
        if (haveClut && catalog.ExportClutFor(spu, &own) && std::memcmp(own.rgb, firstClut.rgb, sizeof own.rgb) != 0 &&
            std::find(otherPalette.begin(), otherPalette.end(), key) == otherPalette.end())
            otherPalette.push_back(key);
        if (!writer.Add(spu->stream, spu->bytes, spu->size, planned->times.ptsTime)) {
            report.Error(writer.Error());
            return false;
        }
    }
    if (!otherPalette.empty()) {
        std::string list;
        for (const int key : otherPalette) list += " " + std::to_string(key / 256) + "/" + std::to_string(key % 256);
        report.Note(Printed("%s holds the colour table of V/CID %d/%d; exported with it, not their own:%s", idx.c_str(),
                            firstSpu->vobId, firstSpu->cellId, list.c_str()));
    }
    for (const TitleOutput* o = first; o != last; ++o) header.languages[o->stream] = StreamLanguage(catalog, *o);
    if (!writer.Finish(header)) {
        report.Error(writer.Error());
        return false;
    }
    report.Written(writer.IdxPath());
    report.Written(writer.SubPath());
    return true;
}

int ExportVobSub(CSubpicCatalog& catalog, const std::vector<TitleOutput>& outputs, const CHeldNotes& planNotes,
                 const ExportRequest& request, IExportReport& report)
{
    // One pair per title and angle (the set's name alone for SPUs that no
    // title plays), each on its title's clock.
    const std::string setName = SetName(catalog);
    std::vector<std::pair<size_t, size_t>> pairs;  // [first, last) of outputs
    for (size_t k = 0; k < outputs.size(); ++k)
        if (pairs.empty() || !SameTitle(outputs[pairs.back().first], outputs[k])) pairs.emplace_back(k, k + 1);
        else pairs.back().second = k + 1;
    std::vector<std::string> paths;
    for (const auto& [first, last] : pairs) {
        const std::string base = request.outDir + "/" + TitleOutputName(setName, outputs[first]);
        paths.push_back(base + ".idx");
        paths.push_back(base + ".sub");
    }
    if (RefuseExistingOutputs(paths, request.force, report)) return 1;
    planNotes.SayTo(report);
    for (size_t p = 0; p < pairs.size(); ++p) {
        if (Stopped(request)) return 1;
        const std::string base = paths[2 * p].substr(0, paths[2 * p].size() - 4);
        if (!WriteVobSubPair(catalog, &outputs[pairs[p].first], outputs.data() + pairs[p].second, base, request, report))
            return 1;
    }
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

int ExportBdn(CSubpicCatalog& catalog, const std::vector<TitleOutput>& outputs, const CHeldNotes& planNotes,
              const ExportRequest& request, IExportReport& report)
{
    // One BDN per title, angle and stream, each in a folder of its own
    // (VTS_01_T02_0x20). A set without titles keeps one per stream: in the
    // folder itself for one, else in a folder per stream (0x20, 0x21, ...).
    const std::string setName = SetName(catalog);
    const bool titled = std::any_of(outputs.begin(), outputs.end(), [](const TitleOutput& o) { return o.title != 0; });
    std::vector<std::string> folders;
    for (const TitleOutput& output : outputs) {
        if (titled) folders.push_back(request.outDir + "/" + TitleOutputName(setName, output) + "_" + StreamId(output.stream));
        else folders.push_back(outputs.size() > 1 ? request.outDir + "/" + StreamId(output.stream) : request.outDir);
    }
    // The PNGs are written in SPU order, each SPU's places one after another.
    std::vector<std::pair<size_t, size_t>> placeOf;  // per PNG: its output and its SPU there
    for (size_t o = 0; o < outputs.size(); ++o)
        for (size_t i = 0; i < outputs[o].spus.size(); ++i) placeOf.emplace_back(o, i);
    const auto spuOf = [&outputs](const std::pair<size_t, size_t>& at) { return outputs[at.first].spus[at.second].spu; };
    std::stable_sort(placeOf.begin(), placeOf.end(), [&spuOf](const auto& a, const auto& b) {
        return spuOf(a)->number < spuOf(b)->number;
    });
    std::vector<PngJob> jobs;
    for (const auto& [o, i] : placeOf) jobs.push_back({outputs[o].spus[i].spu, folders[o] + "/" + TitlePngName(outputs[o], outputs[o].spus[i])});
    const std::vector<PngTask> tasks = PngTasks(catalog, jobs, request, true, report);
    std::vector<std::string> paths;
    for (const std::string& folder : folders) paths.push_back(folder + "/index.xml");
    for (const PngTask& task : tasks) paths.push_back(task.path);
    if (RefuseExistingOutputs(paths, request.force, report)) return 1;
    planNotes.SayTo(report);
    for (const std::string& folder : folders)
        if (!MakeExportFolder(folder, report)) return 1;
    std::vector<CBdnWriter> writers;
    for (const TitleOutput& output : outputs)
        writers.emplace_back(output.title ? TitleOutputName(setName, output) : setName,
                             Iso639Part2(StreamLanguage(catalog, output)), Ntsc());
    // Each BDN's PNGs wait under their temporary names until all are
    // written; then they take their names, and its index.xml last.
    std::vector<std::vector<std::shared_ptr<COutputFile>>> pending(outputs.size());
    std::vector<int> writeFailures(outputs.size());
    const int failures = RunPngTasks(
        catalog, tasks, request, report,
        [&](size_t k, const PngOutcome& outcome) {
            const size_t o = placeOf[k].first;
            const PlannedSpu& planned = outputs[o].spus[placeOf[k].second];
            const CSubpic* spu = planned.spu;
            pending[o].push_back(outcome.pending);
            CBdnWriter::Event e;
            e.in = planned.times.start;
            e.hasEnd = planned.times.hasEnd;
            e.out = planned.times.end;
            e.forced = spu->IsForced();
            e.png = TitlePngName(outputs[o], planned);
            e.width = outcome.rect.width;
            e.height = outcome.rect.height;
            e.x = spu->sx + outcome.rect.x;
            e.y = spu->sy + outcome.rect.y;
            writers[o].Add(e);
        },
        [&](size_t k) { ++writeFailures[placeOf[k].first]; });
    // A stopped export leaves no BDN half listed: its PNGs go with their
    // temporary names.
    if (Stopped(request)) return 1;
    bool failed = failures != 0;
    for (size_t o = 0; o < outputs.size(); ++o) {
        const std::string path = folders[o] + "/index.xml";
        if (writeFailures[o]) {
            report.Error(Printed("%s not written: %d of its PNGs could not be written", path.c_str(), writeFailures[o]));
            failed = true;
            continue;  // its PNGs go with their temporary names
        }
        if (!CommitBdn(writers[o], path, pending[o], request.force, report)) {
            failed = true;
            continue;
        }
        report.Written(path);
    }
    return failed ? 1 : 0;
}

}  // namespace

std::string SpuFile(const CSubpicCatalog& catalog, const CSubpic* spu)
{
    for (int i = 0; i < catalog.fileCount; ++i)
        if (catalog.files[i] == spu->packFile[0]) return BaseName(catalog.filePaths[i]);
    return "";
}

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

int ExportSpus(CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected, const ExportRequest& request,
               IExportReport& report)
{
    if (!MakeExportFolder(request.outDir, report)) return 1;
    // Every title (and angle) that plays a selected SPU gets its own files.
    CHeldNotes planNotes;
    const std::vector<TitleOutput> outputs = PlanTitleOutputs(catalog, selected, planNotes, request.takesPlace);
    if (request.format != "png" && outputs.empty()) {
        report.Note("no SPUs selected: nothing exported");
        return 0;
    }
    if (request.format == "vobsub") return ExportVobSub(catalog, outputs, planNotes, request, report);
    if (request.format == "bdn") return ExportBdn(catalog, outputs, planNotes, request, report);
    return ExportPng(catalog, outputs, planNotes, request, report);
}
