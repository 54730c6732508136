// tessera-cli export --format srt|vtt|ass: the text of the selected SPUs,
// recognised by Tesseract on every core, one file per stream.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "catalog/titletime.h"
#include "cli/cliset.h"
#include "cli/jsontext.h"
#include "common/sinks.h"
#include "export/exportrun.h"
#include "export/textwriter.h"
#include "ocr/ocrlanguage.h"
#include "ocr/ocrrun.h"
#include "spu/subpic.h"

namespace {

// How long a caption without an end shows when no other follows it.
constexpr int64_t LAST_WITHOUT_END = 5 * TICKS_PER_SECOND;

struct StreamPlan {
    std::string language;  // Tesseract's
    std::string path;
    std::vector<size_t> spus;  // indices into the selection, in order
};

int WorkerCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores ? static_cast<int>(cores) : 1;
}

std::string StreamId(int stream)
{
    char id[8];
    std::snprintf(id, sizeof id, "0x%02x", 0x20 + stream);
    return id;
}

}  // namespace

int ExportText(CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected, const CliOptions& options)
{
    if (selected.empty()) {
        std::fprintf(stderr, "Note: no SPUs selected: nothing exported\n");
        return 0;
    }
    // One file per stream: NAME.0x20.en.srt (the language as the IFO gives it).
    std::map<int, StreamPlan> plans;
    for (size_t k = 0; k < selected.size(); ++k) plans[selected[k]->stream].spus.push_back(k);
    for (auto& [stream, plan] : plans) {
        std::string two = catalog.StreamAttributesOf(selected[plan.spus.front()]).language;
        for (char& c : two) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        plan.language = options.ocrLanguage.empty() ? TesseractLanguage(two) : options.ocrLanguage;
        if (plan.language.empty()) {
            plan.language = "eng";
            std::fprintf(stderr, "Note: stream %s has %s: its text is read as English (--ocr-lang chooses)\n",
                         StreamId(stream).c_str(), two.empty() ? "no language" : ("the language \"" + two + "\", which Tesseract has no name for").c_str());
        }
        plan.path = options.outDir + "/" + SetName(catalog) + "." + StreamId(stream) + (two.size() == 2 ? "." + two : "") +
                    "." + options.format;
        std::string missing;
        if (!TessdataHas(plan.language, missing)) {
            std::fprintf(stderr, "Error: no Tesseract data for %s in %s (stream %s): install the Debian package %s\n",
                         missing.c_str(), TessdataFolder().c_str(), StreamId(stream).c_str(),
                         TessdataPackage(missing).c_str());
            return 1;
        }
    }
    std::vector<std::string> paths;
    for (const auto& [stream, plan] : plans) paths.push_back(plan.path);
    if (RefuseExisting(paths, options)) return 1;

    const std::vector<TitleTimes> times = ExportTimes(catalog, selected);
    const int height = g_videoFormat.load() == 2 ? 480 : 576;
    nlohmann::json captionsJson = nlohmann::json::array(), filesJson = nlohmann::json::array();
    int failures = 0, toCheck = 0;
    for (const auto& entry : plans) {
        // Named, not bound: the lambdas below capture them, which clang 14
        // refuses for structured bindings.
        const int stream = entry.first;
        const StreamPlan& plan = entry.second;
        std::vector<OcrTask> tasks(plan.spus.size());
        for (size_t i = 0; i < plan.spus.size(); ++i) {
            tasks[i].spu = selected[plan.spus[i]];
            tasks[i].ink = static_cast<OcrInk>(options.ocrInk);
        }
        std::vector<TextCaption> captions;
        std::string error;
        const bool ran = RecogniseSpus(
            tasks, plan.language, WorkerCount(),
            [&](size_t i, const OcrOutcome& outcome) {
                const size_t k = plan.spus[i];
                const CSubpic* spu = selected[k];
                if (!outcome.decoded) {
                    ClearProgress(stderr);
                    std::fprintf(stderr, "Error: SPU %d (%s, LBA %d) cannot be decoded\n", spu->number,
                                 SpuFileName(catalog, spu).c_str(), spu->packLba[0]);
                    ++failures;
                    return;
                }
                TextCaption c;
                c.spu = spu->number;
                c.start = times[k].start;
                // Without an end: until the next caption of the stream.
                const bool last = i + 1 == plan.spus.size();
                c.end = times[k].hasEnd ? times[k].end
                        : last          ? c.start + LAST_WITHOUT_END
                                        : times[plan.spus[i + 1]].start;
                c.end = std::max(c.end, c.start + TICKS_PER_MS);
                c.text = outcome.Text();
                c.top = spu->sy + spu->ey < height;
                c.forced = spu->IsForced();
                captions.push_back(c);
                const float confidence = outcome.MeanConfidence();
                const std::vector<OcrWord> low = outcome.LowWords();
                const bool check = c.text.empty() || !low.empty();
                toCheck += check;
                if (options.json) {
                    nlohmann::json o = {{"spu", spu->number},
                                        {"stream", StreamId(stream)},
                                        {"start", FormatTitleTime(c.start)},
                                        {"end", FormatTitleTime(c.end)},
                                        {"text", ValidUtf8(c.text)},
                                        {"confidence", std::round(confidence * 10) / 10},
                                        {"check", check}};
                    nlohmann::json words = nlohmann::json::array();
                    for (const OcrWord& w : low)
                        words.push_back({{"text", ValidUtf8(w.text)}, {"confidence", std::round(w.confidence * 10) / 10}});
                    o["lowWords"] = words;
                    captionsJson.push_back(o);
                } else if (check) {
                    ClearProgress(stderr);
                    std::string list;
                    for (const OcrWord& w : low)
                        list += (list.empty() ? "" : ", ") + ("\"" + w.text + "\" " + std::to_string(static_cast<int>(w.confidence)));
                    if (c.text.empty())
                        std::fprintf(stderr, "Check: SPU %d at %s: no text found\n", spu->number,
                                     FormatTitleTime(c.start).c_str());
                    else
                        std::fprintf(stderr, "Check: SPU %d at %s: words of low confidence: %s\n", spu->number,
                                     FormatTitleTime(c.start).c_str(), list.c_str());
                }
            },
            error, [&](size_t finished, size_t count) {
                SendStatus("%s: %zu of %zu SPUs recognised", StreamId(stream).c_str(), finished, count);
            });
        EndProgress();
        if (!ran) {
            std::fprintf(stderr, "Error: %s\n", error.c_str());
            return 1;
        }
        std::string text;
        if (options.format == "srt") text = SrtText(captions);
        else if (options.format == "vtt") text = VttText(captions);
        else text = AssText(captions, 720, height, SetName(catalog) + " " + StreamId(stream));
        if (!WriteTextFile(plan.path, text, options.force, error)) {
            std::fprintf(stderr, "Error: %s\n", error.c_str());
            return 1;
        }
        if (options.json) {
            nlohmann::json f;
            PutName(f, "path", plan.path);
            f["stream"] = StreamId(stream);
            f["language"] = plan.language;
            f["captions"] = captions.size();
            filesJson.push_back(f);
        } else {
            ClearProgress(stdout);
            std::printf("%s\n", plan.path.c_str());
        }
    }
    if (options.json) {
        nlohmann::json doc = {{"files", filesJson}, {"captions", captionsJson}, {"toCheck", toCheck}};
        std::printf("%s\n", JsonText(doc).c_str());
    } else if (toCheck) {
        std::fprintf(stderr, "Note: %d captions to check: no text, or words of confidence below %d\n", toCheck,
                     static_cast<int>(OCR_LOW_CONFIDENCE));
    }
    return failures ? 1 : 0;
}
