// The decoding worker without Qt: one job at a time, requests dropped while
// it runs, and a waiter that keeps serving the calls a job makes into it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fixtures/title_set.h"
#include "fixtures/test_util.h"
#include "video/decodeworker.h"
#include "video/previewfiles.h"
#include "video/videodecoder.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using namespace std::chrono_literals;

TEST(DecodeWorker, DropsRequestsWhileBusyAndRunsOneAtATime)
{
    CDecodeWorker worker;
    std::mutex gate;
    std::unique_lock<std::mutex> closed(gate);
    std::atomic<int> ran{0}, inside{0}, most{0};
    auto job = [&] {
        const int now = ++inside;
        most = std::max(most.load(), now);
        std::lock_guard<std::mutex> wait(gate);
        --inside;
        ++ran;
    };
    ASSERT_TRUE(worker.TryStart(job));
    EXPECT_TRUE(worker.Busy());
    EXPECT_FALSE(worker.TryStart(job));
    EXPECT_FALSE(worker.TryStart(job));
    closed.unlock();
    worker.WaitIdle();
    EXPECT_FALSE(worker.Busy());
    EXPECT_EQ(ran.load(), 1);
    // Idle again: the next request runs.
    ASSERT_TRUE(worker.TryStart(job));
    worker.WaitIdle();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(most.load(), 1);
}

// A job that needs the waiting thread (as the overlay does when it changes a
// control of the window) finishes because WaitIdle serves it.
TEST(DecodeWorker, WaitIdleServesCallsIntoTheWaiter)
{
    CDecodeWorker worker;
    std::mutex m;
    std::condition_variable cv;
    std::function<void()> request;
    bool answered = false;
    const std::thread::id waiter = std::this_thread::get_id();
    std::thread::id servedOn;

    ASSERT_TRUE(worker.TryStart([&] {
        std::unique_lock<std::mutex> hold(m);
        request = [&] { servedOn = std::this_thread::get_id(); };
        cv.wait(hold, [&] { return answered; });
    }));
    worker.WaitIdle([&] {
        std::lock_guard<std::mutex> hold(m);
        if (request) {
            request();
            request = nullptr;
            answered = true;
            cv.notify_all();
        }
    });
    EXPECT_FALSE(worker.Busy());
    EXPECT_EQ(servedOn, waiter);
}

TEST(DecodeWorker, WaitIdleFromInsideAJobReturns)
{
    CDecodeWorker worker;
    std::atomic<bool> done{false};
    ASSERT_TRUE(worker.TryStart([&] {
        worker.WaitIdle();
        EXPECT_FALSE(worker.TryStart([] {}));
        done = true;
    }));
    worker.WaitIdle();
    EXPECT_TRUE(done.load());
}

TEST(DecodeWorker, DestructionWaitsForTheRunningJob)
{
    std::atomic<bool> finished{false};
    {
        CDecodeWorker worker;
        ASSERT_TRUE(worker.TryStart([&] {
            std::this_thread::sleep_for(20ms);
            finished = true;
        }));
    }
    EXPECT_TRUE(finished.load());
}

// The decoder behind the worker, asked from several threads at once the way
// ShowSpu asks from the window and from a job: requests are dropped or run,
// never overlap, and every picture decoded is the right one.
TEST(DecodeWorker, DecodingRequestsFromTwoThreads)
{
    const std::string dir = test_util::ScratchDir("video_worker_two_threads");
    fixtures::TitleSetDesc desc;
    desc.video.gopSize = 6;
    desc.cells = {{1, 1, 4}};
    const fixtures::TitleSetRecord rec = fixtures::WriteTitleSet(dir, desc);
    CPreviewFiles files;
    ASSERT_EQ(files.Open(rec.vobPaths[0].c_str(), true), 0);
    CVideoDecoder decoder;
    CDecodeWorker worker;
    std::mutex resultLock;
    std::vector<std::pair<int, int>> results;  // expected, got

    auto asker = [&](int seed) {
        for (int i = 0; i < 20; ++i) {
            const fixtures::WrittenNav& nav = rec.navs[(i + seed) % rec.navs.size()];
            worker.TryStart([&, nav] {
                PictureRef p = decoder.DecodeFirstPicture(files, nav.index);
                const int got = p ? fixtures::ReadPictureNumber(p->data[0], p->linesize[0], p->width, p->height) : -2;
                std::lock_guard<std::mutex> hold(resultLock);
                results.emplace_back(nav.picture, got);
            });
            worker.WaitIdle();
        }
    };
    std::thread other(asker, 1);
    asker(0);
    other.join();
    worker.WaitIdle();
    ASSERT_GE(results.size(), 20u);
    for (const auto& [expected, got] : results) EXPECT_EQ(got, expected);
}

}  // namespace
