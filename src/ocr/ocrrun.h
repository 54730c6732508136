// The text of a list of SPUs, recognised on every core: each worker has its
// own COcrEngine, takes the next SPU, decodes it (one at a time: the index
// bitmap is shared) and recognises its lines; the results come back on the
// caller's thread in SPU order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ocr/ocrengine.h"
#include "ocr/ocrpicture.h"

class CSubpic;

// Words below this confidence (0..100) are listed for a user to check.
constexpr float OCR_LOW_CONFIDENCE = 80;

struct OcrTask {
    CSubpic* spu = nullptr;
    OcrInk ink = OcrInk::AUTO;
};

struct OcrOutcome {
    bool decoded = true;             // false: the SPU cannot be decoded
    std::vector<OcrLine> lines;      // top line first; empty lines left out
    std::string Text() const;        // the lines joined by "\n"
    // The mean of the words' confidences, 0 without words.
    float MeanConfidence() const;
    // The words below `threshold` (0..100), in order.
    std::vector<OcrWord> LowWords(float threshold = OCR_LOW_CONFIDENCE) const;
};

// The SPU's pixel codes and contrasts (under IndexBitmapLock, held only for
// the decode and the copy). False when it cannot be decoded.
bool TakeCodes(CSubpic* spu, SpuCodes& out);

// The text of one SPU's codes through `engine`.
OcrOutcome RecogniseCodes(COcrEngine& engine, const SpuCodes& codes, OcrInk ink);

// Recognises each task on `workers` threads (fewer for a short list), each
// with an engine for `languages`, and calls `done(k, outcome)` for task k on
// the calling thread, in order, as soon as it and every one before it are
// done; `progress` about ten times a second. False, with `error` set and nothing reported, when the
// engines cannot be made. Once `*abort` turns true (checked with the
// progress), no further SPU is begun: the tasks finished in order before the
// first unfinished one are still reported, the rest not.
bool RecogniseSpus(const std::vector<OcrTask>& tasks, const std::string& languages, int workers,
                   const std::function<void(size_t k, const OcrOutcome& outcome)>& done, std::string& error,
                   const std::function<void(size_t finished, size_t count)>& progress = {},
                   const std::atomic<bool>* abort = nullptr);

// The SPUs recognised in this process so far (what a cache saves).
extern std::atomic<int64_t> g_ocrRecognised;
