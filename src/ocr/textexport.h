// The text exports (SRT, WebVTT, ASS) of a list of SPUs, as tessera-cli
// export and the window's Export... run them: each stream's language and
// its Tesseract data checked and the files to write refused when taken,
// before anything is read; then each stream recognised on every core and
// written as one file. What was written, noted and failed goes to an
// IExportReport, each caption's text and confidence to a TextExportResult.
// Here rather than in src/export so that the picture exports stay without
// Tesseract.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "export/exportrun.h"
#include "export/titleplan.h"
#include "ocr/ocrengine.h"
#include "ocr/ocrpicture.h"
#include "ocr/ocrrun.h"

class COcrTextCache;

struct TextExportRequest {
    std::string format = "srt";  // srt, vtt or ass
    std::string outDir;
    bool force = false;       // replace existing files
    bool forcedOnly = false;  // only the forced SPUs of the list
    std::string ocrLanguage;  // Tesseract's name(s); "" from each stream's language
    OcrInk ink = OcrInk::AUTO;
    float lowConfidence = OCR_LOW_CONFIDENCE;  // words below it are to check
    int workers = 0;                           // recognisers; 0: one per core
    // Named in the note of a stream read as English ("--ocr-lang"); none
    // when empty.
    std::string languageOption;
    // Texts already recognised, by OcrTextKey: such a caption is not read
    // again. Used only with the stream's own language and AUTO ink, as the
    // texts were recognised; read, never changed, during the export.
    const COcrTextCache* cache = nullptr;
    // The places of the SPUs to export (--title, --chapter, --angle); empty:
    // every title and angle that plays them.
    TakesPlace takesPlace;
    // Set from any thread: no further SPU is begun, and no file is written
    // for a stream not wholly recognised.
    const std::atomic<bool>* stop = nullptr;
};

// True for srt, vtt and ass.
bool IsTextFormat(const std::string& format);

struct TextExportCaption {
    int spu = 0;     // its number
    int stream = 0;  // 0..31
    int title = 0;   // of its file (0: no title); 0 too for a caption read
    int angle = 1;   // but left out of the files by a stop
    int64_t start = 0, end = 0;  // as written, 90 kHz on the title's clock
    std::string text;            // lines apart by "\n"; "" when none was found
    float confidence = 0;        // the mean of its words' (0 for a cached text)
    std::vector<OcrWord> lowWords;  // below lowConfidence, in order
    bool check = false;             // no text, or words to check
    bool cached = false;            // the text came from the request's cache
    uint64_t key = 0;               // OcrTextKey, when a cache was given
};

struct TextExportFile {
    std::string path;
    int stream = 0;
    int title = 0;  // 0: the SPUs no title plays (a set without titles)
    int angle = 1;
    std::string language;  // Tesseract's
    size_t captions = 0;
};

struct TextExportResult {
    std::vector<TextExportFile> files;       // written, in stream order
    // The captions of each file written, in file order; then those read of
    // a stream that a stop left without its files (title 0). An SPU that
    // two titles play is in both.
    std::vector<TextExportCaption> captions;
    int toCheck = 0;
    int undecodable = 0;  // SPUs left out of the files
    bool stopped = false;
    // Every stream went through to its file: false when nothing was
    // selected, after a refusal, a failure that ends the export, or a stop.
    bool completed = false;
};

// "0x20" for stream 0.
std::string TextStreamId(int stream);

// Exports `selected` into request.outDir, one file per title, angle and
// stream that plays them (PlanTitleOutputs), each on its title's clock and
// in order of time: VTS_01_T02.0x20.en.srt, VTS_01_T03_A2.0x20.en.srt (the
// IFO's language code, where it has one), VTS_01.0x20.en.srt for the SPUs
// of no title. Each SPU is read once, however many titles play it. 0 when all
// went well; 1 after a refusal, a failure or a stop (said to `report`).
// Each caption to check is said through report.Check as well.
int ExportText(CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected, const TextExportRequest& request,
               IExportReport& report, TextExportResult& result);
