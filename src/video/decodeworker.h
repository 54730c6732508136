// The preview's decoding worker: one thread that runs one job at a time. A
// job offered while another runs is dropped, not queued: the preview shows
// the picture the user asked for first and ignores requests made meanwhile.
// No Qt here, so the thread logic can be tested on its own.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CDecodeWorker {
public:
    using Job = std::function<void()>;
    // Called by WaitIdle between short waits, on the waiting thread.
    using Pump = std::function<void()>;

    CDecodeWorker();
    // Waits for a running job, then ends the thread.
    ~CDecodeWorker();
    CDecodeWorker(const CDecodeWorker&) = delete;
    CDecodeWorker& operator=(const CDecodeWorker&) = delete;

    // Starts `job` on the worker when it is idle; false when it was dropped.
    bool TryStart(Job job);
    // Returns once no job runs. With a pump, the waiting thread runs it about
    // every millisecond meanwhile, so that a job that needs the waiter (a
    // blocking call into the window's thread) can finish. Called from inside
    // a job it returns at once: the job would wait for itself.
    void WaitIdle(const Pump& pump = {});
    bool Busy() const;
    bool OnWorkerThread() const { return std::this_thread::get_id() == workerId; }

private:
    void Run();

    mutable std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    Job job;
    bool busy = false;
    bool quit = false;
    std::thread::id workerId;
    std::thread thread;
};
