#include "ocr/textexport.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "catalog/titletime.h"
#include "export/textwriter.h"
#include "ocr/ocrcache.h"
#include "ocr/ocrlanguage.h"
#include "spu/subpic.h"

namespace {

// How long a caption without an end shows when no other follows it.
constexpr int64_t LAST_WITHOUT_END = 5 * TICKS_PER_SECOND;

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

struct StreamPlan {
    std::string language;  // Tesseract's
    std::string path;
    std::vector<size_t> spus;  // indices into the selection, in order
};

// The name of the open file that holds an SPU's first pack.
std::string SpuFile(const CSubpicCatalog& catalog, const CSubpic* spu)
{
    for (int i = 0; i < catalog.fileCount; ++i)
        if (catalog.files[i] == spu->packFile[0]) {
            const char* slash = std::strrchr(catalog.filePaths[i], '/');
            return slash ? slash + 1 : catalog.filePaths[i];
        }
    return "";
}

std::string LowerCase(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool Stopped(const TextExportRequest& request) { return request.stop && request.stop->load(); }

}  // namespace

bool IsTextFormat(const std::string& format) { return format == "srt" || format == "vtt" || format == "ass"; }

std::string TextStreamId(int stream)
{
    char id[8];
    std::snprintf(id, sizeof id, "0x%02x", 0x20 + stream);
    return id;
}

int ExportText(CSubpicCatalog& catalog, const std::vector<CSubpic*>& list, const TextExportRequest& request,
               IExportReport& report, TextExportResult& result)
{
    result = TextExportResult{};
    if (!MakeExportFolder(request.outDir, report)) return 1;
    std::vector<CSubpic*> selected = list;
    if (request.forcedOnly)
        selected.erase(std::remove_if(selected.begin(), selected.end(), [](const CSubpic* spu) { return !spu->IsForced(); }),
                       selected.end());
    if (selected.empty()) {
        report.Note("no SPUs selected: nothing exported");
        return 0;
    }
    // One file per stream: NAME.0x20.en.srt (the language as the IFO gives it).
    std::map<int, StreamPlan> plans;
    for (size_t k = 0; k < selected.size(); ++k) plans[selected[k]->stream].spus.push_back(k);
    for (auto& [stream, plan] : plans) {
        const std::string two = LowerCase(catalog.StreamAttributesOf(selected[plan.spus.front()]).language);
        plan.language = request.ocrLanguage.empty() ? TesseractLanguage(two) : request.ocrLanguage;
        if (plan.language.empty()) {
            plan.language = "eng";
            report.Note("stream " + TextStreamId(stream) + " has " +
                        (two.empty() ? "no language" : "the language \"" + two + "\", which Tesseract has no name for") +
                        ": its text is read as English" +
                        (request.languageOption.empty() ? "" : " (" + request.languageOption + " chooses)"));
        }
        plan.path = request.outDir + "/" + SetName(catalog) + "." + TextStreamId(stream) + (two.size() == 2 ? "." + two : "") +
                    "." + request.format;
        std::string missing;
        if (!TessdataHas(plan.language, missing)) {
            report.Error(Printed("no Tesseract data for %s in %s (stream %s): install the Debian package %s",
                                 missing.c_str(), TessdataFolder().c_str(), TextStreamId(stream).c_str(),
                                 TessdataPackage(missing).c_str()));
            return 1;
        }
    }
    std::vector<std::string> paths;
    for (const auto& [stream, plan] : plans) paths.push_back(plan.path);
    if (RefuseExistingOutputs(paths, request.force, report)) return 1;

    const std::vector<TitleTimes> times = ExportTimes(catalog, selected, report);
    const int height = g_videoFormat.load() == 2 ? 480 : 576;
    // The cache holds what the stream's own language read with the ink
    // decided per SPU: with either overridden, every caption is read anew.
    const COcrTextCache* cache = request.ocrLanguage.empty() && request.ink == OcrInk::AUTO ? request.cache : nullptr;
    std::vector<uint64_t> keys(cache ? selected.size() : 0);
    if (cache) {
        std::lock_guard<std::recursive_mutex> bitmap(IndexBitmapLock());
        for (size_t k = 0; k < selected.size(); ++k) keys[k] = OcrTextKey(*selected[k]);
    }
    // The captions to recognise, over every stream, for the progress.
    size_t toRead = 0;
    for (size_t k = 0; k < selected.size(); ++k) toRead += !(cache && keys[k] && cache->Find(keys[k]));
    const unsigned cores = std::thread::hardware_concurrency();
    const int workers = request.workers > 0 ? request.workers : cores ? static_cast<int>(cores) : 1;
    int failures = 0;
    size_t readBefore = 0;
    for (const auto& entry : plans) {
        // Named, not bound: the lambdas below capture them, which clang 14
        // refuses for structured bindings.
        const int stream = entry.first;
        const StreamPlan& plan = entry.second;
        if (Stopped(request)) break;
        // The captions the cache lacks go to the recognisers; taskOf maps
        // each task back to its place in the stream.
        std::vector<OcrTask> tasks;
        std::vector<size_t> taskOf;
        std::vector<const std::string*> cachedText(plan.spus.size(), nullptr);
        for (size_t i = 0; i < plan.spus.size(); ++i) {
            const size_t k = plan.spus[i];
            if (cache && keys[k]) cachedText[i] = cache->Find(keys[k]);
            if (cachedText[i]) continue;
            OcrTask task;
            task.spu = selected[k];
            task.ink = request.ink;
            tasks.push_back(task);
            taskOf.push_back(i);
        }
        std::vector<TextCaption> captions;
        size_t emitted = 0;  // of the stream's SPUs, in order
        const auto emit = [&](size_t i, const OcrOutcome* outcome) {
            const size_t k = plan.spus[i];
            const CSubpic* spu = selected[k];
            if (outcome && !outcome->decoded) {
                report.Error(Printed("SPU %d (%s, LBA %d) cannot be decoded", spu->number, SpuFile(catalog, spu).c_str(),
                                     spu->packLba[0]));
                ++failures;
                ++result.undecodable;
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
            c.text = outcome ? outcome->Text() : *cachedText[i];
            c.top = spu->sy + spu->ey < height;
            c.forced = spu->IsForced();
            captions.push_back(c);
            TextExportCaption r;
            r.spu = c.spu;
            r.stream = stream;
            r.start = c.start;
            r.end = c.end;
            r.text = c.text;
            r.cached = outcome == nullptr;
            r.key = cache ? keys[k] : 0;
            if (outcome) {
                r.confidence = outcome->MeanConfidence();
                r.lowWords = outcome->LowWords(request.lowConfidence);
            }
            r.check = r.text.empty() || !r.lowWords.empty();
            if (r.check) {
                std::string words;
                for (const OcrWord& w : r.lowWords)
                    words += (words.empty() ? "" : ", ") + ("\"" + w.text + "\" " + std::to_string(static_cast<int>(w.confidence)));
                report.Check(r.text.empty() ? Printed("SPU %d at %s: no text found", c.spu, FormatTitleTime(c.start).c_str())
                                            : Printed("SPU %d at %s: words of low confidence: %s", c.spu,
                                                      FormatTitleTime(c.start).c_str(), words.c_str()));
            }
            result.captions.push_back(std::move(r));
        };
        // The cached captions up to `end` (exclusive), in order.
        const auto emitCached = [&](size_t end) {
            for (; emitted < end; ++emitted) emit(emitted, nullptr);
        };
        std::string error;
        const bool ran = RecogniseSpus(
            tasks, plan.language, workers,
            [&](size_t t, const OcrOutcome& outcome) {
                emitCached(taskOf[t]);
                emit(taskOf[t], &outcome);
                ++emitted;
            },
            error,
            [&](size_t finished, size_t) { report.Progress(readBefore + finished, toRead); }, request.stop);
        // Stopped before the stream's last caption was read: no file of it.
        const bool whole = ran && (tasks.empty() || emitted > taskOf.back());
        if (whole && !tasks.empty()) report.Progress(readBefore + tasks.size(), toRead);
        report.ProgressEnded();
        if (!ran) {
            report.Error(error);
            return 1;
        }
        readBefore += tasks.size();
        if (!whole) {
            result.stopped = true;
            break;
        }
        emitCached(plan.spus.size());
        std::string text;
        if (request.format == "srt") text = SrtText(captions);
        else if (request.format == "vtt") text = VttText(captions);
        else text = AssText(captions, 720, height, SetName(catalog) + " " + TextStreamId(stream));
        if (!WriteTextFile(plan.path, text, request.force, error)) {
            report.Error(error);
            return 1;
        }
        report.Written(plan.path);
        result.files.push_back({plan.path, stream, plan.language, captions.size()});
    }
    if (!result.stopped && Stopped(request) && result.files.size() < plans.size()) result.stopped = true;
    for (const TextExportCaption& c : result.captions) result.toCheck += c.check;
    result.completed = !result.stopped;
    return failures || result.stopped ? 1 : 0;
}
