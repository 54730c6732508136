/*
 * Takes a command from its parsed options to the SPUs it works on. ChooseTitleSet turns a folder
 * into a list of files, OpenAndScan turns the files into a scanned catalog, and SelectSpus picks
 * from that catalog, so they have to run in this order. Each prints its own refusal on stderr and
 * leaves the caller only a status to pass on. Status texts, errors and the progress functions
 * share one flag that tells whether an unfinished line stands on the terminal. The helpers at the
 * end put titles, files and durations into words.
 */
#include "cli/cliset.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "catalog/vobset.h"
#include "common/setfile.h"
#include "common/sinks.h"
#include "spu/subpic.h"

namespace {

// True while a progress line without its line break stands on the terminal; what is printed next
// has to end or erase it.
bool g_progressShown = false;
// Nothing clears this, so one incomplete scan marks the whole run, even when a later scan reads
// everything.
bool g_scanFailed = false;

// A text that ends in a line break is a finished message and goes below the progress line. Any
// other text overwrites that line, and the erase code removes the tail a longer text would leave
// behind.
void StatusToTerminal(const char* text)
{
    const size_t n = std::strlen(text);
    if (n && text[n - 1] == '\n') {
        std::fprintf(stderr, "%s%s", g_progressShown ? "\n" : "", text);
        g_progressShown = false;
    } else {
        // Progress: one line, rewritten in place.
        std::fprintf(stderr, "\r%s\033[K", text);
        g_progressShown = true;
    }
}

void StatusNowhere(const char*) {}

void ErrorToStderr(const char* text)
{
    const size_t n = std::strlen(text);
    // The line break is added only when the text lacks one, so callers may pass either form.
    std::fprintf(stderr, "%s%s%s", g_progressShown ? "\n" : "", text, n && text[n - 1] == '\n' ? "" : "\n");
    g_progressShown = false;
}

}  // namespace

void UseCliSinks()
{
    // Away from a terminal, the carriage returns and erase codes of the progress line would land
    // in the output as they are.
    g_statusSink = isatty(STDERR_FILENO) ? StatusToTerminal : StatusNowhere;
    g_errorSink = ErrorToStderr;
}

namespace {

// The title sets a folder holds, as --vts names them: a line each, and
// under it what its IFO says of its titles and subtitle streams.
std::string TitleSetList(std::vector<TitleSetFiles> sets)
{
    DescribeTitleSets(sets);
    std::string text;
    for (const TitleSetFiles& set : sets) {
        const std::string option = "--vts " + set.choice;
        char line[256];
        // Two spaces, 14 columns and one more space make 17, the indent of the details below. The
        // option "--vts 1:menu" has 12 characters and fits.
        std::snprintf(line, sizeof line, "  %-14s %s\n", option.c_str(), set.label.c_str());
        text += line;
        for (const std::string& detail : set.details) text += std::string(17, ' ') + detail + "\n";
    }
    return text;
}

}  // namespace

int ChooseTitleSet(CliOptions& options, bool everyTitleSet)
{
    // With an error code, is_directory returns false instead of throwing for a path it cannot look
    // at, which then goes on as a file name.
    std::error_code notFolder;
    // A disc image stands for its VIDEO_TS folder.
    const bool folder = options.files.size() == 1 && (std::filesystem::is_directory(options.files[0], notFolder) ||
                                                      IsDiscImage(options.files[0].c_str()));
    if (!folder) {
        if (options.files.size() == 1) {
            // The reason is given here because the path would otherwise go on to be judged as a
            // VOB file.
            if (const std::string problem = DiscImageProblem(options.files[0].c_str()); !problem.empty()) {
                std::fprintf(stderr, "Error: %s\n", problem.c_str());
                return 1;
            }
        }
        if (options.Given("--vts"))
            return CommandLineError(nullptr, "--vts chooses a title set of a folder or disc image, and none is given alone");
        return 0;
    }
    const std::string path = options.files[0];
    const std::vector<TitleSetFiles> sets = TitleSetsInFolder(path);
    if (sets.empty()) {
        std::fprintf(stderr, "Error: %s holds no VOB files\n", path.c_str());
        return 1;
    }
    const TitleSetFiles* chosen = nullptr;
    if (options.Given("--vts")) {
        chosen = FindTitleSet(sets, options.vts);
        if (!chosen) {
            std::fprintf(stderr, "Error: %s holds no title set %s; it holds:\n%s", path.c_str(), options.vts.c_str(),
                         TitleSetList(sets).c_str());
            return 2;
        }
    } else if (sets.size() == 1) {
        chosen = &sets[0];
    } else if (everyTitleSet) {
        // OpenAndScan refuses an empty list, so a caller that passes everyTitleSet has to go
        // through titleSets when files comes back empty.
        options.files.clear();
        options.titleSets = sets;
        return 0;
    } else {
        std::fprintf(stderr, "Error: %s holds %zu title sets: choose one with --vts\n%s", path.c_str(), sets.size(),
                     TitleSetList(sets).c_str());
        return 2;
    }
    // The choice points into the local list of sets, so its paths are copied out before that list
    // goes away.
    options.files = chosen->paths;
    return 0;
}

int OpenAndScan(CSubpicCatalog& catalog, const std::vector<std::string>& files, bool forWriting)
{
    if (files.empty()) {
        std::fprintf(stderr, "Error: no VOB files given\n");
        return -1;
    }
    CVobSet set;
    for (const std::string& f : files) {
        if (set.Add(f.c_str()) == 0) continue;
        // The set's own message names no files, so this case is worded here with both of them.
        if (set.Why() == CVobSet::REFUSED_OTHER_TITLE_SET)
            std::fprintf(stderr, "Error: all the VOB files must come from the same VTS: %s and %s\n",
                         set.TitleSetPath().c_str(), set.RefusedPath().c_str());
        else
            std::fprintf(stderr, "%s\n", set.Error().c_str());
        return -1;
    }
    // The files themselves are looked at before anything is opened.
    const std::vector<std::string> ordered = set.Ordered();
    if (ordered.empty()) {
        std::fprintf(stderr, "%s\n", set.Error().c_str());
        return -1;
    }
    // The names and files have passed by now, so a refused list leaves the catalog as it was; a
    // failure to open comes after the reset.
    catalog.Reset();
    CSubpicCatalog::OpenFailure failure;
    if (catalog.OpenFiles(ordered, forWriting ? CSubpicCatalog::OPEN_WRITE : CSubpicCatalog::OPEN_READ, &failure) != 0) {
        // Held by another program: the catalog has said so.
        if (failure.error == EWOULDBLOCK) return -1;
        // One line, with the system's reason.
        if (!failure.reason.empty()) {
            std::fprintf(stderr, "Error: %s\n", failure.reason.c_str());
            return -1;
        }
        // The error number may be 0, and then the colon and the system's text are left out.
        const int reason = failure.error;
        std::fprintf(stderr, "Error opening %s%s%s%s\n", failure.path.c_str(), reason ? ": " : "",
                     reason ? std::strerror(reason) : "", forWriting ? ". Is the file writeable?" : "");
        return -1;
    }
    catalog.Scan();
    // The last progress text may still stand without its line break, and later output would run on
    // behind it.
    EndProgress();
    // The call still succeeds with what was found; ScanFailed() is how a command learns that
    // something is missing.
    if (catalog.scanErrors.load() > 0) g_scanFailed = true;
    return 0;
}

void EndProgress()
{
    if (!g_progressShown) return;
    std::fputc('\n', stderr);
    g_progressShown = false;
}

void ClearProgress(FILE* to)
{
    // A line that goes to a redirected stdout does not touch the terminal, so the progress line
    // may stay.
    if (!g_progressShown || (to == stdout && !isatty(STDOUT_FILENO))) return;
    // Text still waiting in stdout's buffer has to come out before the erase, or it would appear
    // after it.
    std::fflush(stdout);
    std::fputs("\r\033[K", stderr);
    g_progressShown = false;
}

bool ScanFailed() { return g_scanFailed; }

int SelectSpus(const CSubpicCatalog& catalog, const CliOptions& options, std::vector<CSubpic*>& out)
{
    out.clear();
    const int count = catalog.spuCount.load();
    // Numbers start at 0: in a set of 5 SPUs, number 5 is refused and the message says 0 to 4.
    if (const int64_t highest = options.selection.HighestSpu(); highest >= count) {
        if (count == 0)
            std::fprintf(stderr, "Error: there is no SPU %lld: the set has no SPUs\n", static_cast<long long>(highest));
        else
            std::fprintf(stderr, "Error: there is no SPU %lld: the SPUs of the set are 0 to %d\n",
                         static_cast<long long>(highest), count - 1);
        return 2;
    }
    if (!options.selection.SpanValid()) {
        std::fprintf(stderr, "Error: --to is before --from\n");
        return 2;
    }
    const CSpuSelection& selection = options.selection;
    const std::vector<int> titles = selection.Titles();
    // Chapters are numbered within a title, so a chapter without exactly one title would be
    // ambiguous.
    if (selection.firstChapter > 0 && titles.size() != 1) {
        std::fprintf(stderr, "Error: --chapter needs --title with one title\n");
        return 2;
    }
    if (!titles.empty()) {
        // The set's titles, as info lists them.
        const std::shared_ptr<const CNavTables> tables = catalog.TitleTables();
        const std::vector<TitleInfo> none;
        // This refers into the tables or to the empty list, and both have to live until the loop
        // is done.
        const std::vector<TitleInfo>& known = tables ? tables->Titles() : none;
        for (const int t : titles) {
            const auto found = std::find_if(known.begin(), known.end(), [&](const TitleInfo& i) { return i.number == t; });
            // An unknown title is an error rather than a selection that quietly comes out empty.
            if (found == known.end()) {
                if (known.empty())
                    std::fprintf(stderr, "Error: there is no title %d: the set has no titles (no IFO lists them)\n", t);
                else
                    std::fprintf(stderr, "Error: there is no title %d: the titles of the set are %s\n", t,
                                 TitleNumbersText(known).c_str());
                return 2;
            }
            if (selection.lastChapter > found->chapters) {
                std::fprintf(stderr, "Error: there is no chapter %d: title %d has chapters 1 to %d\n",
                             selection.lastChapter, t, found->chapters);
                return 2;
            }
        }
    }
    const bool timed = selection.NeedsTimes(), placed = selection.NeedsPlaces();
    for (int k = 0; k < count; ++k) {
        const CSubpic* spu = catalog.Spu(k);
        // Once places are needed the times stay empty, even with a span given, as the places are
        // then what the span is measured on.
        const TitleTimes times = timed && !placed ? catalog.TimesOf(spu) : TitleTimes{};
        const std::vector<TitlePlace> places = placed ? catalog.PlacesOf(spu) : std::vector<TitlePlace>{};
        if (selection.Selects(*spu, timed ? &times : nullptr, &places)) out.push_back(catalog.Spu(k));
    }
    return 0;
}

std::string TitleNumbersText(const std::vector<TitleInfo>& titles)
{
    std::string text;
    for (size_t i = 0; i < titles.size(); ++i) {
        // Runs of numbers as ranges: "1 to 4", "1 to 3, 5".
        size_t j = i;
        while (j + 1 < titles.size() && titles[j + 1].number == titles[j].number + 1) ++j;
        if (!text.empty()) text += ", ";
        text += std::to_string(titles[i].number);
        if (j > i) text += " to " + std::to_string(titles[j].number);
        // The loop's own step then leaves the run: for 1, 2, 3, 5 the first pass has i = 0 and j =
        // 2 and writes "1 to 3", and the next starts at 5.
        i = j;
    }
    return text;
}

std::string FileName(const CSubpicCatalog& catalog, int index)
{
    // SpuFileIndex returns -1 when no open file matches, and SpuFileName then gives an empty name.
    if (index < 0 || index >= catalog.fileCount) return "";
    const char* path = catalog.filePaths[index];
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int SpuFileIndex(const CSubpicCatalog& catalog, const CSubpic* spu)
{
    for (int i = 0; i < catalog.fileCount; ++i)
        if (catalog.files[i] == spu->packFile[0]) return i;
    return -1;
}

std::string SpuFileName(const CSubpicCatalog& catalog, const CSubpic* spu)
{
    return FileName(catalog, SpuFileIndex(catalog, spu));
}

std::string SpuDuration(const CSubpic* spu)
{
    // The second control sequence gives the end time, so an SPU with one or none has no end to
    // report.
    if (spu->dcsqCount < 2) return "infinite";
    char text[32];
    std::snprintf(text, sizeof text, "%.3fs", spu->dcsq[1].delay * SPU_DELAY_SECONDS);
    return text;
}

const char* VideoFormatName(int format)
{
    switch (format) {
    case 1: return "PAL";
    case 2: return "NTSC";
    default: return "unknown";
    }
}
