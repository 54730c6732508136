/*
 * Hands jobs one at a time to a single thread. TryStart stores the job and sets busy, Run takes it
 * and clears busy once it has returned, and WaitIdle and the destructor wait for that. The mutex
 * guards job, busy and quit; wake signals the worker, idle the waiters.
 */
#include "video/decodeworker.h"

#include <chrono>

CDecodeWorker::CDecodeWorker()
{
    // Run needs this lock first, so no job can start before workerId is set.
    std::unique_lock<std::mutex> hold(lock);
    thread = std::thread([this] { Run(); });
    workerId = thread.get_id();
}

CDecodeWorker::~CDecodeWorker()
{
    {
        std::unique_lock<std::mutex> hold(lock);
        idle.wait(hold, [this] { return !busy; });
        quit = true;
    }
    wake.notify_all();
    thread.join();
}

bool CDecodeWorker::TryStart(Job next)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        if (busy || quit) return false;
        busy = true;
        job = std::move(next);
    }
    wake.notify_all();
    return true;
}

void CDecodeWorker::WaitIdle(const Pump& pump)
{
    if (OnWorkerThread()) return;
    std::unique_lock<std::mutex> hold(lock);
    while (busy) {
        if (!pump) {
            idle.wait(hold, [this] { return !busy; });
            break;
        }
        if (idle.wait_for(hold, std::chrono::milliseconds(1), [this] { return !busy; })) break;
        hold.unlock();
        pump();
        hold.lock();
    }
}

bool CDecodeWorker::Busy() const
{
    std::lock_guard<std::mutex> hold(lock);
    return busy;
}

void CDecodeWorker::Run()
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [this] { return quit || busy; });
        if (quit) return;
        Job current = std::move(job);
        job = nullptr;
        hold.unlock();
        if (current) current();
        // Destroys what the job captured before busy falls, so that waiters never return while it
        // still lives.
        current = nullptr;
        hold.lock();
        busy = false;
        idle.notify_all();
    }
}
