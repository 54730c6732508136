/*
 * Turns a selection of SPUs into subtitle files in three stages, linked by maps from stream to
 * plan and from SPU to text. First the outputs, languages and paths are settled, and a refusal
 * there ends the run before anything is recognised. Then each stream's SPUs get their text from
 * the cache or from RecogniseSpus, once per SPU. Last, each output whose stream was read to its
 * end is sorted by time, formatted and written. A stop or an undecodable SPU does not undo what is
 * finished, but makes the return value 1.
 */
#include "ocr/textexport.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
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
    // Whole, however long: a caption's doubtful words, a long folder.
    va_list args, again;
    va_start(args, format);
    // The measuring call below uses up args, so the second pass needs its own copy, taken before
    // it.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The size passed counts the terminating null, which lands on the string's own terminator. A
    // format error (negative length) leaves the text empty.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// One per stream number. Only `whole` lets the stream's files be written; until it is set, what
// was read goes to the result alone.
struct StreamPlan {
    std::vector<CSubpic*> spus;  // of the selection, in order
    std::string two;             // the IFO's language code, lower case
    std::string language;        // Tesseract's
    bool whole = false;          // every SPU read
};

// What was read of one SPU.
struct SpuText {
    // `cached` comes only together with `read`. An SPU that failed has `read` set and `decoded`
    // cleared, so it counts as dealt with but gets no caption.
    bool read = false, decoded = true, cached = false;
    uint64_t key = 0;
    std::string text;
    float confidence = 0;
    std::vector<OcrWord> lowWords;
};

std::string LowerCase(std::string text)
{
    // std::tolower is undefined for negative values, which a plain char above 0x7f can have; hence
    // the cast through unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Without a flag in the request the export cannot be stopped.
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
    // A result used before starts afresh, so an early return leaves it empty with `completed`
    // false.
    result = TextExportResult{};
    if (!MakeExportFolder(request.outDir, report)) return 1;
    std::vector<CSubpic*> selected = list;
    if (request.forcedOnly)
        selected.erase(std::remove_if(selected.begin(), selected.end(), [](const CSubpic* spu) { return !spu->IsForced(); }),
                       selected.end());
    // One file per title, angle and stream, each on its title's clock:
    // VTS_01_T02.0x20.en.srt (the language as the IFO gives it); a set
    // without titles keeps VTS_01.0x20.en.srt.
    CHeldNotes planNotes;
    // Notes made while planning are held back and said only once the language and overwrite checks
    // have passed; a refused export does not show them.
    const std::vector<TitleOutput> outputs = PlanTitleOutputs(catalog, selected, planNotes, request.takesPlace);
    if (outputs.empty()) {
        report.Note("no SPUs selected: nothing exported");
        return 0;
    }
    // Each SPU that some output holds is read once, in the selection's
    // order, whichever titles play it. Where it is named: its start in the
    // first title that plays it.
    std::map<const CSubpic*, int64_t> firstStart;
    // emplace keeps the entry already there: an SPU starting at 90000 in the first output and at
    // 450000 in a later one stays at 90000.
    for (const TitleOutput& output : outputs)
        for (const PlannedSpu& planned : output.spus) firstStart.emplace(planned.spu, planned.times.start);
    std::map<int, StreamPlan> plans;
    // Going through `selected` rather than the outputs keeps the selection's order and passes over
    // SPUs that no output holds.
    for (CSubpic* spu : selected)
        if (firstStart.count(spu)) plans[spu->stream].spus.push_back(spu);
    for (auto& [stream, plan] : plans) {
        // A plan comes into being together with its first SPU, so front() has one to give.
        plan.two = LowerCase(catalog.StreamAttributesOf(plan.spus.front()).language);
        plan.language = request.ocrLanguage.empty() ? TesseractLanguage(plan.two) : request.ocrLanguage;
        // The fallback is set before the data check below, so English data must be installed as
        // well.
        if (plan.language.empty()) {
            plan.language = "eng";
            report.Note("stream " + TextStreamId(stream) + " has " +
                        (plan.two.empty() ? "no language"
                                          : "the language \"" + plan.two + "\", which Tesseract has no name for") +
                        ": its text is read as English" +
                        (request.languageOption.empty() ? "" : " (" + request.languageOption + " chooses)"));
        }
        std::string missing;
        if (!TessdataHas(plan.language, missing)) {
            report.Error(Printed("no Tesseract data for %s in %s (stream %s): install the Debian package %s",
                                 missing.c_str(), TessdataFolder().c_str(), TextStreamId(stream).c_str(),
                                 TessdataPackage(missing).c_str()));
            return 1;
        }
    }
    const std::string setName = SetName(catalog);
    // Runs parallel to `outputs`: paths[o] is the file of outputs[o], which the writing loop
    // relies on.
    std::vector<std::string> paths;
    for (const TitleOutput& output : outputs) {
        const std::string& two = plans[output.stream].two;
        // Only a two-letter code goes into the name; otherwise that part is dropped, as in
        // VTS_01_T02.0x20.srt.
        paths.push_back(request.outDir + "/" + TitleOutputName(setName, output) + "." + TextStreamId(output.stream) +
                        (two.size() == 2 ? "." + two : "") + "." + request.format);
    }
    // All paths are checked together, so one file in the way stops the export before hours of
    // reading rather than after.
    if (RefuseExistingOutputs(paths, request.force, report)) return 1;
    planNotes.SayTo(report);

    // The cache holds what the stream's own language read with the ink
    // decided per SPU: with either overridden, every caption is read anew.
    const COcrTextCache* cache = request.ocrLanguage.empty() && request.ink == OcrInk::AUTO ? request.cache : nullptr;
    std::map<const CSubpic*, SpuText> texts;
    size_t toRead = 0;  // over every stream, for the progress
    {
        // Held for this block only. The workers of RecogniseSpus take the same lock to decode,
        // while this thread waits for them; a recursive mutex lets in only its owner, so keeping
        // it longer would hang both.
        std::lock_guard<std::recursive_mutex> bitmap(IndexBitmapLock());
        for (const auto& [stream, plan] : plans)
            for (CSubpic* spu : plan.spus) {
                SpuText& t = texts[spu];
                // Key 0 means no key: the lookup is skipped and the SPU is recognised.
                t.key = cache ? OcrTextKey(*spu) : 0;
                const std::string* known = t.key ? cache->Find(t.key) : nullptr;
                if (known) {
                    t.text = *known;
                    t.cached = t.read = true;
                    // A cached text brings no word confidences, so an empty one is all there is to
                    // report here.
                    if (known->empty())
                        report.Check(Printed("SPU %d at %s: no text found", spu->number,
                                             FormatTitleTime(firstStart[spu]).c_str()));
                }
                // Adds one for each SPU the cache did not have.
                toRead += !known;
            }
    }
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may give 0 when the number is unknown; one worker is used then.
    const int workers = request.workers > 0 ? request.workers : cores ? static_cast<int>(cores) : 1;
    int failures = 0;
    size_t readBefore = 0;
    for (auto& entry : plans) {
        // Named, not bound: the lambdas below capture them, which clang 14
        // refuses for structured bindings.
        StreamPlan& plan = entry.second;
        // Leaves this and the later streams without `whole`; `stopped` is set for this case near
        // the end.
        if (Stopped(request)) break;
        std::vector<OcrTask> tasks;
        for (CSubpic* spu : plan.spus) {
            // Cached SPUs get no task, so the callback's k indexes `tasks`, not plan.spus.
            if (texts[spu].read) continue;
            OcrTask task;
            task.spu = spu;
            task.ink = request.ink;
            tasks.push_back(task);
        }
        std::string error;
        size_t done = 0;
        const bool ran = RecogniseSpus(
            tasks, plan.language, workers,
            [&](size_t k, const OcrOutcome& outcome) {
                // Runs on this thread, so texts, counters and report need no lock. Failed SPUs
                // count too; otherwise one of them would make the stream look unfinished.
                ++done;
                const CSubpic* spu = tasks[k].spu;
                SpuText& t = texts[spu];
                t.read = true;
                t.decoded = outcome.decoded;
                if (!outcome.decoded) {
                    report.Error(Printed("SPU %d (%s, LBA %d) cannot be decoded", spu->number,
                                         SpuFile(catalog, spu).c_str(), spu->packLba[0]));
                    // The export goes on without this SPU; the count only turns the final return
                    // value into 1.
                    ++failures;
                    ++result.undecodable;
                    return;
                }
                t.text = outcome.Text();
                t.confidence = outcome.MeanConfidence();
                t.lowWords = outcome.LowWords(request.lowConfidence);
                if (!t.text.empty() && t.lowWords.empty()) return;
                std::string words;
                // Builds a list such as "teh" 61, "lll" 43. The cast cuts the fraction off, so
                // 79.9 shows as 79 and not as the threshold of 80.
                for (const OcrWord& w : t.lowWords)
                    words += (words.empty() ? "" : ", ") + ("\"" + w.text + "\" " + std::to_string(static_cast<int>(w.confidence)));
                const std::string at = FormatTitleTime(firstStart[spu]);
                report.Check(t.text.empty() ? Printed("SPU %d at %s: no text found", spu->number, at.c_str())
                                            : Printed("SPU %d at %s: words of low confidence: %s", spu->number,
                                                      at.c_str(), words.c_str()));
            },
            error,
            [&](size_t finished, size_t) { report.Progress(readBefore + finished, toRead); }, request.stop);
        // Stopped before the stream's last caption was read: no file of it.
        const bool whole = ran && done == tasks.size();
        // Progress comes only about ten times a second and can miss the last step, so the stream's
        // full count is given here.
        if (whole && !tasks.empty()) report.Progress(readBefore + tasks.size(), toRead);
        report.ProgressEnded();
        if (!ran) {
            report.Error(error);
            return 1;
        }
        // Keeps progress running across streams: with 40 and 60 tasks, the second stream goes from
        // 40 to 100 of 100.
        readBefore += tasks.size();
        if (!whole) {
            result.stopped = true;
            break;
        }
        plan.whole = true;
    }
    const int height = g_videoFormat.load() == 2 ? 480 : 576;
    for (size_t o = 0; o < outputs.size(); ++o) {
        const TitleOutput& output = outputs[o];
        if (!plans[output.stream].whole) continue;
        // By start, so that the cues follow one another strictly in time.
        std::vector<const PlannedSpu*> order;
        // An SPU without text from a failed decode is dropped before the ends are worked out, so
        // an open caption before it lasts until the next decoded one.
        for (const PlannedSpu& planned : output.spus)
            if (texts[planned.spu].decoded) order.push_back(&planned);
        // Captions with the same start keep the order the plan gave them.
        std::stable_sort(order.begin(), order.end(),
                         [](const PlannedSpu* a, const PlannedSpu* b) { return a->times.start < b->times.start; });
        std::vector<TextCaption> captions;
        for (size_t i = 0; i < order.size(); ++i) {
            const PlannedSpu& planned = *order[i];
            const CSubpic* spu = planned.spu;
            const SpuText& t = texts[spu];
            TextCaption c;
            c.spu = spu->number;
            c.start = planned.times.start;
            // Without an end: until the next caption of the title's stream.
            c.end = planned.times.hasEnd         ? planned.times.end
                    : i + 1 == order.size()      ? c.start + LAST_WITHOUT_END
                                                 : order[i + 1]->times.start;
            // Two captions can start on the same tick; an open first one would then end where it
            // starts. At 90 kHz, a start of 90000 gives an end of at least 90090.
            c.end = std::max(c.end, c.start + TICKS_PER_MS);
            c.text = t.text;
            // Compares the middle of sy and ey with half the height, without dividing: at 576, 40
            // + 100 is top, 480 + 540 is not.
            c.top = spu->sy + spu->ey < height;
            c.forced = spu->IsForced();
            captions.push_back(c);
            TextExportCaption r;
            r.spu = c.spu;
            r.stream = output.stream;
            r.title = output.title;
            r.angle = output.angle;
            r.start = c.start;
            r.end = c.end;
            r.text = t.text;
            r.confidence = t.confidence;
            r.lowWords = t.lowWords;
            // For a cached text this is true only when it is empty, as its lowWords are never
            // filled.
            r.check = t.text.empty() || !t.lowWords.empty();
            r.cached = t.cached;
            r.key = t.key;
            result.captions.push_back(std::move(r));
        }
        std::string text;
        // The last branch takes every other format, so the name has to be checked with
        // IsTextFormat beforehand.
        if (request.format == "srt") text = SrtText(captions);
        else if (request.format == "vtt") text = VttText(captions);
        else text = AssText(captions, 720, height, TitleOutputName(setName, output) + " " + TextStreamId(output.stream));
        std::string error;
        // A failed write ends the export at once; files written before it stay on disk and in
        // result.files.
        if (!WriteTextFile(paths[o], text, request.force, error)) {
            report.Error(error);
            return 1;
        }
        report.Written(paths[o]);
        result.files.push_back({paths[o], output.stream, output.title, output.angle, plans[output.stream].language,
                                captions.size()});
    }
    // The captions read of a stream that a stop left without its files:
    // what a cache keeps.
    for (const auto& [stream, plan] : plans)
        for (const CSubpic* spu : plan.spus) {
            const SpuText& t = texts[spu];
            // Whole streams have their captions in the result already, and an undecodable SPU has
            // no text to keep. These entries leave `check` false, so toCheck does not count them.
            if (plan.whole || !t.read || !t.decoded) continue;
            TextExportCaption c;
            c.spu = spu->number;
            c.stream = stream;
            c.start = firstStart[spu];
            c.text = t.text;
            c.cached = t.cached;
            c.key = t.key;
            result.captions.push_back(c);
        }

    // Catches a stop seen between streams, where the loop ended without setting `stopped`. A stop
    // that comes after the last file was written changes nothing.
    if (!result.stopped && Stopped(request) && result.files.size() < outputs.size()) result.stopped = true;
    for (const TextExportCaption& c : result.captions) result.toCheck += c.check;
    result.completed = !result.stopped;
    // Undecodable SPUs give 1 even though `completed` is true.
    return failures || result.stopped ? 1 : 0;
}
