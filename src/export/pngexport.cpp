/*
 * Turns SPUs into PNG files on several threads while the calling thread hands out the results in
 * task order. Workers draw task numbers from a shared counter, run each task without holding the
 * lock, then store its outcome and wake the caller. The caller waits for task k, reports it and
 * goes on to k + 1, calling the progress function between waits. Both callbacks run on the calling
 * thread with the lock released.
 */
#include "export/pngexport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

PngOutcome RunTask(const PngTask& task)
{
    PngOutcome outcome;
    // Kept for the worker's next SPU.
    thread_local SpuPicture picture, cropped;
    PictureColours colours;
    colours.clut = task.hasClut ? &task.clut : nullptr;
    colours.contrastAlpha = task.contrastAlpha;
    if (!TakePicture(task.spu, colours, picture)) {
        outcome.status = PngOutcome::UNDECODABLE;
        return outcome;
    }
    // The whole picture, unless cropping narrows it below. Without `crop` a fully transparent
    // picture is still written.
    outcome.rect = {0, 0, picture.width, picture.height};
    if (task.crop) {
        if (!VisibleRect(picture, outcome.rect)) {
            outcome.status = PngOutcome::NOTHING_VISIBLE;
            return outcome;
        }
        Crop(picture, outcome.rect, cropped);
    }
    auto file = std::make_shared<COutputFile>();
    // The order matters: WritePng closes the file, and Commit then only has to move it. The first
    // step that fails skips the rest.
    if (!file->Open(task.path, task.replace) || !WritePng(*file, task.crop ? cropped : picture) ||
        (task.commit && !file->Commit())) {
        outcome.status = PngOutcome::WRITE_FAILED;
        outcome.error = file->Error();
        return outcome;  // the file's temporary name removed with it
    }
    if (!task.commit) outcome.pending = std::move(file);
    return outcome;
}

}  // namespace

int DefaultWorkerCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // The library may return 0 when it cannot tell the number of cores.
    return cores ? static_cast<int>(cores) : 1;
}

void WritePngs(const std::vector<PngTask>& tasks, int workers,
               const std::function<void(size_t k, const PngOutcome& outcome)>& done,
               const std::function<void(size_t finished, size_t count)>& progress, const std::atomic<bool>* stop)
{
    const size_t count = tasks.size();
    if (count == 0 || (stop && stop->load())) return;
    std::vector<PngOutcome> outcomes(count);
    // vector<bool> packs its flags into shared words, so even flags of different tasks cannot be
    // written without the lock.
    std::vector<bool> ready(count, false);  // guarded by lock
    size_t finished = 0;                    // guarded by lock
    std::mutex lock;
    std::condition_variable readied;
    std::atomic<size_t> next{0};

    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < count;) {
            PngOutcome outcome = RunTask(tasks[k]);
            std::lock_guard<std::mutex> hold(lock);
            outcomes[k] = std::move(outcome);
            ready[k] = true;
            ++finished;
            readied.notify_one();
        }
    };
    // At least one thread and no more than there are tasks: 8 workers for 3 tasks start 3 threads,
    // and 0 workers start one.
    const size_t threadCount = std::min<size_t>(static_cast<size_t>(workers < 1 ? 1 : workers), count);
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (size_t t = 0; t < threadCount; ++t) threads.emplace_back(work);

    using Clock = std::chrono::steady_clock;
    constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(100);
    auto due = Clock::now() + PROGRESS_EVERY;
    const auto stopped = [stop] { return stop && stop->load(); };
    size_t k = 0;
    for (; k < count && !stopped(); ++k) {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            if (Clock::now() >= due) {
                // Copied under the lock, as the callback runs without it. The count may be ahead
                // of k, since later tasks can finish before task k.
                const size_t now = finished;
                hold.unlock();
                if (progress) progress(now, count);
                hold.lock();
                due = Clock::now() + PROGRESS_EVERY;
            }
            if (ready[k] || stopped()) break;
            // The time limit also bounds how long a stop goes unnoticed: setting the flag wakes
            // nobody, but the wait ends by `due` at the latest.
            readied.wait_until(hold, due);
        }
        if (!ready[k]) break;
        // Moved out of the list so that a pending file lives only until `done` returns, unless the
        // callback keeps a share of it.
        const PngOutcome outcome = std::move(outcomes[k]);
        hold.unlock();
        done(k, outcome);
    }
    // Stopped: the tasks begun are a run from k on; each is reported once
    // its worker has ended.
    if (k < count) next.store(count);
    for (std::thread& t : threads) t.join();
    for (; k < count && ready[k]; ++k) done(k, outcomes[k]);
}
