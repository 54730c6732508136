// tessera-cli export --format srt|vtt|ass: ExportText (src/ocr) with the
// command line's options, one file per title, angle and stream; the files
// written on stdout (or, with --json, each file and caption), notes, errors
// and the captions to check on stderr.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/titletime.h"
#include "cli/cliset.h"
#include "cli/jsontext.h"
#include "common/sinks.h"
#include "ocr/textexport.h"

namespace {

// The export's report on the terminal, as the picture exports' is; the
// captions to check are listed unless --json gives them.
class CCliTextReport : public CCliExportReport {
public:
    explicit CCliTextReport(bool json) : listChecks(!json) {}
    void Check(const std::string& text) override
    {
        if (!listChecks) return;
        ClearProgress(stderr);
        std::fprintf(stderr, "Check: %s\n", text.c_str());
    }
    void Progress(size_t finished, size_t count) override
    {
        SendStatus("%zu of %zu SPUs recognised", finished, count);
    }
    void Written(const std::string& path) override
    {
        if (listChecks) CCliExportReport::Written(path);
    }

private:
    bool listChecks;
};

nlohmann::json CaptionJson(const TextExportCaption& c)
{
    nlohmann::json o = {{"spu", c.spu},
                        {"stream", TextStreamId(c.stream)},
                        {"title", c.title},
                        {"angle", c.angle},
                        {"start", FormatTitleTime(c.start)},
                        {"end", FormatTitleTime(c.end)},
                        {"text", ValidUtf8(c.text)},
                        {"confidence", std::round(c.confidence * 10) / 10},
                        {"check", c.check}};
    nlohmann::json words = nlohmann::json::array();
    for (const OcrWord& w : c.lowWords)
        words.push_back({{"text", ValidUtf8(w.text)}, {"confidence", std::round(w.confidence * 10) / 10}});
    o["lowWords"] = words;
    return o;
}

}  // namespace

int ExportText(CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected, const CliOptions& options)
{
    TextExportRequest request;
    request.format = options.format;
    request.outDir = options.outDir;
    request.force = options.force;
    request.forcedOnly = options.forcedOnly;
    request.ocrLanguage = options.ocrLanguage;
    request.ink = static_cast<OcrInk>(options.ocrInk);
    request.languageOption = "--ocr-lang";
    request.takesPlace = ExportPlaces(options);
    CCliTextReport report(options.json);
    TextExportResult result;
    const int status = ExportText(catalog, selected, request, report, result);
    if (options.json) {
        // Nothing selected, a refusal or a failure that ends the export: no
        // document.
        if (!result.completed) return status;
        nlohmann::json files = nlohmann::json::array(), captions = nlohmann::json::array();
        for (const TextExportFile& f : result.files) {
            nlohmann::json o;
            PutName(o, "path", f.path);
            o["stream"] = TextStreamId(f.stream);
            o["title"] = f.title;
            o["angle"] = f.angle;
            o["language"] = f.language;
            o["captions"] = f.captions;
            files.push_back(o);
        }
        for (const TextExportCaption& c : result.captions) captions.push_back(CaptionJson(c));
        const nlohmann::json doc = {{"files", files}, {"captions", captions}, {"toCheck", result.toCheck}};
        std::printf("%s\n", JsonText(doc).c_str());
    } else if (result.toCheck) {
        std::fprintf(stderr, "Note: %d captions to check: no text, or words of confidence below %d\n", result.toCheck,
                     static_cast<int>(request.lowConfidence));
    }
    return status;
}
