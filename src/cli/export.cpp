// tessera-cli export: the selected SPUs as PNG files (one per SPU, on every
// core), as a VobSub pair (NAME.idx + NAME.sub), as BDN XML with PNGs, or as
// text (textexport.cpp). Results on stdout, notes and errors on stderr.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cliset.h"
#include "common/sinks.h"
#include "export/exportrun.h"
#include "spu/subpic.h"

namespace {

// The export's report on the terminal: each written file on stdout, the
// progress line on stderr while the PNGs are written.
class CCliExportReport : public IExportReport {
public:
    void Note(const std::string& text) override
    {
        ClearProgress(stderr);
        std::fprintf(stderr, "Note: %s\n", text.c_str());
    }
    void Error(const std::string& text) override
    {
        ClearProgress(stderr);
        std::fprintf(stderr, "Error: %s\n", text.c_str());
    }
    void Refused(const std::vector<std::string>& existing) override
    {
        constexpr size_t SHOWN = 10;
        std::fprintf(stderr, "Error: %zu of the files to write exist already (--force replaces them):\n",
                     existing.size());
        for (size_t i = 0; i < existing.size() && i < SHOWN; ++i) std::fprintf(stderr, "  %s\n", existing[i].c_str());
        if (existing.size() > SHOWN) std::fprintf(stderr, "  and %zu more\n", existing.size() - SHOWN);
    }
    void Written(const std::string& path) override
    {
        ClearProgress(stdout);
        std::printf("%s\n", path.c_str());
    }
    void Progress(size_t finished, size_t count) override { SendStatus("%zu of %zu SPUs done", finished, count); }
    void ProgressEnded() override { EndProgress(); }
};

}  // namespace

int RefuseExisting(const std::vector<std::string>& paths, const CliOptions& options)
{
    CCliExportReport report;
    return RefuseExistingOutputs(paths, options.force, report) ? 1 : 0;
}

std::vector<TitleTimes> ExportTimes(const CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected)
{
    CCliExportReport report;
    return ExportTimes(catalog, selected, report);
}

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
    // The folder is made once the files and the selection are known to be
    // good, so that a refused command line leaves no empty folder behind.
    CCliExportReport report;
    if (IsTextFormat(options.format)) {
        if (!MakeExportFolder(options.outDir, report)) return 1;
        return ExportText(catalog, selected, options);
    }
    ExportRequest request;
    request.format = options.format;
    request.outDir = options.outDir;
    request.force = options.force;
    request.noClut = options.noClut;
    // --title, --chapter and --angle narrow the titles written, and --from
    // and --to with them count on each title's clock.
    if (options.selection.NeedsPlaces()) {
        const CSpuSelection& selection = options.selection;
        request.takesPlace = [&selection](const TitlePlace& place) { return selection.TakesPlace(place); };
    }
    return ExportSpus(catalog, selected, request, report);
}
