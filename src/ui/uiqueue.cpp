#include "ui/uiqueue.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace {

// Every queue that exists, for DrainAll.
std::mutex g_queuesLock;
std::vector<CUiQueue*> g_queues;

}  // namespace

CUiQueue::CUiQueue()
{
    if (QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());
    std::lock_guard<std::mutex> hold(g_queuesLock);
    g_queues.push_back(this);
}

CUiQueue::~CUiQueue()
{
    std::lock_guard<std::mutex> hold(g_queuesLock);
    g_queues.erase(std::remove(g_queues.begin(), g_queues.end(), this), g_queues.end());
}

void CUiQueue::DrainAll()
{
    // By index under the lock: a task may create or destroy another queue.
    for (size_t i = 0;; ++i) {
        CUiQueue* queue = nullptr;
        {
            std::lock_guard<std::mutex> hold(g_queuesLock);
            if (i >= g_queues.size()) return;
            queue = g_queues[i];
        }
        queue->Drain();
    }
}

bool CUiQueue::OnUiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void CUiQueue::Post(Task task)
{
    if (!QCoreApplication::instance()) return;
    if (OnUiThread()) {
        // What a worker queued earlier goes first, or an old size could
        // land after a newer one.
        Drain();
        task();
        return;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        tasks.push_back(std::move(task));
        wake = !wakePosted;
        wakePosted = true;
    }
    if (wake) QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
}

void CUiQueue::Drain()
{
    std::vector<Task> batch;
    {
        // The tasks run after the lock is released, since one that calls Post would take it again.
        // Clearing the flag together with the swap makes a later task post its own wake.
        std::lock_guard<std::mutex> hold(lock);
        batch.swap(tasks);
        wakePosted = false;
    }
    for (Task& t : batch) t();
}
