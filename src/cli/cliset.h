// What every tessera-cli command shares: its options, the opening and scan
// of the set, and the small formatting helpers.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/subpiccatalog.h"
#include "catalog/vobfolder.h"
#include "cli/spuselection.h"
#include "export/exportrun.h"

// The command line as parsed: the files, and one field per option.
struct CliOptions {
    std::vector<std::string> files;
    std::vector<std::string> given;  // the names of the options given
    bool Given(const std::string& name) const { return std::find(given.begin(), given.end(), name) != given.end(); }
    bool json = false;
    bool commands = false;
    bool noClut = false;
    bool write = false;
    bool force = false;  // export: replace existing files
    std::string outDir;
    CSpuSelection selection;  // --stream, --vcid, --spu
    std::string format = "png";  // of export: png, vobsub, bdn, srt, vtt or ass
    bool forcedOnly = false;     // export: only the forced SPUs
    std::string ocrLanguage;     // Tesseract's name(s), "" from each stream's language
    int ocrInk = 0;              // OcrInk: 0 decided per SPU, 1 p, 2 e1, 3 e2
    int lines = 0;
    int right = 0;
    int forced = -1;  // 1 on, 0 off, -1 not given
    // set: how long each SPU shows, in 90 kHz ticks; -1 where not given.
    // The gap before the next caption: ticks, or frames (gapFrames >= 0).
    int64_t end = -1, duration = -1, minDuration = -1, maxDuration = -1, gap = -1;
    int gapFrames = -1;
    // By pixel code b, p, e1, e2; -1 where not given (each SPU keeps its own).
    std::array<int, 4> colors{-1, -1, -1, -1}, contrasts{-1, -1, -1, -1};
    bool list = false;
    // fit: where the picture is, and where the captions go.
    double ratio = 0;
    std::string ratioText;
    int rowsFirst = 0, rowsLast = -1;
    bool outside = false;
    bool align = false;
    int margin = 0;
    int pictures = 24;
    // --vts: which title set of a folder; and, for info on a folder of
    // several title sets named without one, every one of them.
    std::string vts;
    std::vector<TitleSetFiles> titleSets;
};

// Sinks for the command line: status texts (progress) on stderr only when it
// is a terminal, errors always on stderr. stdout is for results.
void UseCliSinks();

// A folder given alone stands for one of its title sets, as a drop on the
// window: the one --vts names, or the only one it holds; `files` becomes its
// VOB files. A folder of several title sets without --vts is refused, with
// the list of them, unless `everyTitleSet` (info), which puts them all in
// `titleSets`. 0, or the exit status of a refusal (said on stderr): 2 for a
// command line that names no title set of the folder, 1 for a folder
// without VOB files.
int ChooseTitleSet(CliOptions& options, bool everyTitleSet);

// Orders the files as a drop would, opens them (for writing in place only
// when forWriting) and scans them. Refuses, before anything is opened, a
// list that names two files for one VOB number and a file that is no VOB
// file. On failure prints one error line and returns -1.
int OpenAndScan(CSubpicCatalog& catalog, const std::vector<std::string>& files, bool forWriting);

// A progress line on the terminal: EndProgress ends it with a line break;
// ClearProgress erases it before a line is printed to `to` in its place
// (for stdout only when stdout is that terminal too). The next progress text
// draws it again.
void EndProgress();
void ClearProgress(FILE* to);

// True once a scan of OpenAndScan could not read some file to its end.
bool ScanFailed();

// The SPUs the selection options name, in SPU number order, into `out`.
// 0, or 2 (said on stderr, nothing selected) when --spu names a number past
// the set's last SPU: a command line that does not fit the set.
int SelectSpus(const CSubpicCatalog& catalog, const CliOptions& options, std::vector<CSubpic*>& out);

// "1 to 4", "1 to 3, 5": the numbers of the titles.
std::string TitleNumbersText(const std::vector<TitleInfo>& titles);

// The name without folder of open file `index`.
std::string FileName(const CSubpicCatalog& catalog, int index);
// The open file that holds an SPU's first pack (-1 when none), and its name.
int SpuFileIndex(const CSubpicCatalog& catalog, const CSubpic* spu);
std::string SpuFileName(const CSubpicCatalog& catalog, const CSubpic* spu);
// "infinite" for one control sequence, else the delay of the second in seconds.
std::string SpuDuration(const CSubpic* spu);
const char* VideoFormatName(int format);

int RunInfo(const CliOptions& options);
int RunList(const CliOptions& options);
int RunExport(const CliOptions& options);
// The text formats of export (srt, vtt, ass) of the selection, --forced-only
// applied there.
int ExportText(CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected, const CliOptions& options);
// The places an export writes: those --title, --chapter and --angle take
// (--from and --to with them counting on each title's clock); empty, every
// place, without them.
TakesPlace ExportPlaces(const CliOptions& options);

// An export's report on the terminal: each written file on stdout, notes and
// errors on stderr, the progress line on stderr while the work runs.
class CCliExportReport : public IExportReport {
public:
    void Note(const std::string& text) override;
    void Error(const std::string& text) override;
    void Refused(const std::vector<std::string>& existing) override;
    void Written(const std::string& path) override;
    void Progress(size_t finished, size_t count) override;
    void ProgressEnded() override;
};
int RunMove(const CliOptions& options);
int RunSet(const CliOptions& options);
int RunUndo(const CliOptions& options);
int RunFit(const CliOptions& options);

// A command line that cannot run: one line for what is wrong, and where to
// read how it is right. Returns 2, the exit status.
int CommandLineError(const char* command, const std::string& problem);

// What move, set and undo report of an SPU: its place and the values they
// change, colours and contrasts by pixel code b, p, e1, e2 (as list
// prints them).
struct SpuState {
    bool forced = false;
    int sx = 0, sy = 0, ex = 0, ey = 0;
    std::array<int, 4> colors{}, contrasts{};
    int stopDelay = -1;  // of the sequence that ends the display; -1 when none
};
SpuState StateOf(const CSubpic* spu);
// One SPU of a move, set or undo: number, stream, LBA and what changed, old
// and new (only the values that differ), as a JSON object and as text.
nlohmann::json SpuChangeJson(const CSubpic* spu, const SpuState& before, const SpuState& after);
std::string SpuChangeText(const SpuState& before, const SpuState& after);
// Saves the catalog's modified SPUs when `write` is set and reports the
// counts ("N SPUs <verb>, nothing written" on a dry run) (text, or into `out` as "written" and "failed"); `failures` are SPUs
// that could not be changed. The exit status.
int FinishEdit(CSubpicCatalog& catalog, const CliOptions& options, int changed, int failures, nlohmann::json& out,
               const char* verb);
