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
#include "ocr/textexport.h"
#include "spu/subpic.h"

void CCliExportReport::Note(const std::string& text)
{
    ClearProgress(stderr);
    std::fprintf(stderr, "Note: %s\n", text.c_str());
}

void CCliExportReport::Error(const std::string& text)
{
    ClearProgress(stderr);
    std::fprintf(stderr, "Error: %s\n", text.c_str());
}

void CCliExportReport::Refused(const std::vector<std::string>& existing)
{
    constexpr size_t SHOWN = 10;
    std::fprintf(stderr, "Error: %zu of the files to write exist already (--force replaces them):\n", existing.size());
    for (size_t i = 0; i < existing.size() && i < SHOWN; ++i) std::fprintf(stderr, "  %s\n", existing[i].c_str());
    if (existing.size() > SHOWN) std::fprintf(stderr, "  and %zu more\n", existing.size() - SHOWN);
}

void CCliExportReport::Written(const std::string& path)
{
    ClearProgress(stdout);
    std::printf("%s\n", path.c_str());
}

void CCliExportReport::Progress(size_t finished, size_t count) { SendStatus("%zu of %zu SPUs done", finished, count); }

void CCliExportReport::ProgressEnded() { EndProgress(); }

TakesPlace ExportPlaces(const CliOptions& options)
{
    if (!options.selection.NeedsPlaces()) return {};
    const CSpuSelection& selection = options.selection;
    return [&selection](const TitlePlace& place) { return selection.TakesPlace(place); };
}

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
    // The folder is made once the files and the selection are known to be
    // good, so that a refused command line leaves no empty folder behind.
    if (IsTextFormat(options.format)) return ExportText(catalog, selected, options);
    if (options.forcedOnly)
        selected.erase(std::remove_if(selected.begin(), selected.end(), [](const CSubpic* spu) { return !spu->IsForced(); }),
                       selected.end());
    CCliExportReport report;
    ExportRequest request;
    request.format = options.format;
    request.outDir = options.outDir;
    request.force = options.force;
    request.noClut = options.noClut;
    request.takesPlace = ExportPlaces(options);
    return ExportSpus(catalog, selected, request, report);
}
