/*
 * Recognises many SPUs on several threads and hands the results back in task order. Each worker
 * loads its own engine, then repeatedly claims the next task, copies the SPU's codes with
 * TakeCodes and reads them with RecogniseCodes. The calling thread waits for each outcome in turn
 * and runs the callbacks itself, without holding the lock. The workers use the caller's local
 * variables by reference, so each return after they start must join them first.
 */
#include "ocr/ocrrun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "spu/subpic.h"

#ifdef TESSERA_OCR_OPENMP
#include <omp.h>
#endif

// Counts calls of RecogniseCodes, including those that find no ink.
std::atomic<int64_t> g_ocrRecognised{0};

std::string OcrOutcome::Text() const
{
    std::string text;
    for (const OcrLine& line : lines) text += (text.empty() ? "" : "\n") + line.text;
    return text;
}

// Each word weighs the same, whatever its line; without words the result is 0.
float OcrOutcome::MeanConfidence() const
{
    double sum = 0;
    size_t count = 0;
    for (const OcrLine& line : lines)
        for (const OcrWord& w : line.words) sum += w.confidence, ++count;
    return count ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
}

std::vector<OcrWord> OcrOutcome::LowWords(float threshold) const
{
    std::vector<OcrWord> low;
    for (const OcrLine& line : lines)
        for (const OcrWord& w : line.words)
            if (w.confidence < threshold) low.push_back(w);
    return low;
}

bool TakeCodes(CSubpic* spu, SpuCodes& out)
{
    // Decode's result is read from the shared g_indexBitmap, so the lock must cover both decoding
    // and copying. Recognition then works on the copy and does not hold up other decoders.
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    if (spu->Decode() != 0) return false;
    const int w = spu->width, h = spu->height;
    // The product is taken in 64 bits, and checked before the copy so that it cannot read past the
    // bitmap.
    if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > INDEX_BITMAP_SIZE) return false;
    out.width = w;
    out.height = h;
    out.codes.assign(g_indexBitmap, g_indexBitmap + static_cast<size_t>(w) * h);
    // Brings alpha down to 0..15: 255 gives 15, and anything under 16 gives 0, which ChooseShades
    // takes as transparent.
    for (int c = 0; c < 4; ++c) out.contrast[c] = static_cast<uint8_t>(spu->alpha[c] / 16);
    return true;
}

OcrOutcome RecogniseCodes(COcrEngine& engine, const SpuCodes& codes, OcrInk ink)
{
    g_ocrRecognised.fetch_add(1, std::memory_order_relaxed);
    OcrOutcome outcome;
    const InkShades shades = ChooseShades(codes, ink);
    if (!shades.HasInk()) return outcome;
    OcrPicture picture;
    for (const RowBand& band : TextLines(codes, shades)) {
        LinePicture(codes, shades, band, picture);
        OcrLine line = engine.Recognise(picture);
        // Bands that yield no text are dropped, so `lines` may be shorter than the list of bands.
        if (!line.text.empty()) outcome.lines.push_back(std::move(line));
    }
    return outcome;
}

namespace {

// The division rounds up: 5 tasks get one worker, 6 get two, and `workers` sets the upper limit.
constexpr size_t TASKS_PER_ENGINE = 5;

}  // namespace

bool RecogniseSpus(const std::vector<OcrTask>& tasks, const std::string& languages, int workers,
                   const std::function<void(size_t k, const OcrOutcome& outcome)>& done, std::string& error,
                   const std::function<void(size_t finished, size_t count)>& progress,
                   const std::atomic<bool>* abort)
{
    const size_t count = tasks.size();
    if (count == 0) return true;
    // Loading a recogniser takes about 0.17 s of processor time, as long as
    // reading five two-line captions: a short list gets fewer workers.
    const size_t threadCount =
        std::min<size_t>(static_cast<size_t>(workers < 1 ? 1 : workers), (count + TASKS_PER_ENGINE - 1) / TASKS_PER_ENGINE);
    // Sized before the threads start, so each worker fills its own slot without the lock.
    std::vector<std::unique_ptr<COcrEngine>> engines(threadCount);
    std::vector<OcrOutcome> outcomes(count);
    // vector<bool> packs its elements into shared words, so even writes to different tasks need
    // the lock.
    std::vector<bool> ready(count, false);  // guarded by lock
    size_t finished = 0;                    // guarded by lock
    size_t started = 0;                     // engines made, guarded by lock
    std::string failure;                    // guarded by lock
    std::mutex lock;
    std::condition_variable readied;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};

    auto work = [&](size_t t) {
#ifdef TESSERA_OCR_OPENMP
        // One thread per worker: the parallel loops inside each recogniser
        // (which name their own thread count) would only compete for the same
        // cores, ten to twenty times slower on 15. The setting is this
        // thread's own.
        omp_set_max_active_levels(0);
#endif
        engines[t] = std::make_unique<COcrEngine>();
        std::string why;
        // Loading happens outside the lock, so the engines load side by side.
        const bool made = engines[t]->Init(languages, why);
        {
            std::lock_guard<std::mutex> hold(lock);
            // Failed engines count as well, or the wait for all of them would never end.
            ++started;
            if (!made && failure.empty()) failure = why;
            readied.notify_all();
        }
        if (!made) {
            stop = true;
            return;
        }
        SpuCodes codes;
        // The flags are tested before a number is claimed, so a stopping worker leaves no claimed
        // task undone. A worker that saw `abort` does not come back, so the caller must leave it
        // set until this function returns.
        for (size_t k; !stop && !(abort && abort->load()) && (k = next.fetch_add(1)) < count;) {
            OcrOutcome outcome;
            if (TakeCodes(tasks[k].spu, codes)) outcome = RecogniseCodes(*engines[t], codes, tasks[k].ink);
            else outcome.decoded = false;
            std::lock_guard<std::mutex> hold(lock);
            outcomes[k] = std::move(outcome);
            ready[k] = true;
            ++finished;
            readied.notify_all();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (size_t t = 0; t < threadCount; ++t) threads.emplace_back(work, t);
    {
        std::unique_lock<std::mutex> hold(lock);
        // No outcome is delivered until every engine has loaded, so a failed load returns false
        // without any call of `done`.
        readied.wait(hold, [&] { return started == threadCount; });
        if (!failure.empty()) {
            error = failure;
            // The workers need the lock to finish, so joining them while holding it would
            // deadlock.
            hold.unlock();
            for (std::thread& th : threads) th.join();
            return false;
        }
    }
    using Clock = std::chrono::steady_clock;
    constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(100);
    auto due = Clock::now() + PROGRESS_EVERY;
    const auto aborted = [abort] { return abort && abort->load(); };
    for (size_t k = 0; k < count; ++k) {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // Tested before `ready`, so an abort takes effect even when the next outcome is
            // already there.
            if (aborted()) {
                stop = true;
                hold.unlock();
                for (std::thread& th : threads) th.join();
                // The workers are gone: what they finished in order is kept.
                for (; k < count && ready[k]; ++k) done(k, outcomes[k]);
                // An abort is not an error: the caller gets true and fewer calls of `done`.
                return true;
            }
            if (Clock::now() >= due) {
                const size_t now = finished;
                hold.unlock();
                if (progress) progress(now, count);
                hold.lock();
                // Counted from the end of the callback, so a slow one does not cause a burst of
                // calls.
                due = Clock::now() + PROGRESS_EVERY;
            }
            if (ready[k]) break;
            // Waking at `due` keeps progress and the abort test going while a long task runs,
            // about every 100 ms.
            readied.wait_until(hold, due);
        }
        // Moved out under the lock, so that `done` can take its time while the workers store
        // further outcomes.
        const OcrOutcome outcome = std::move(outcomes[k]);
        hold.unlock();
        done(k, outcome);
    }
    for (std::thread& th : threads) th.join();
    return true;
}
