/*
 * Carries tasks to the application's thread: Post appends them under the lock and asks Qt for one
 * Drain per batch, which swaps the batch out and runs it in order.
 */
#include "ui/uiqueue.h"

#include <QCoreApplication>
#include <QThread>

CUiQueue::CUiQueue()
{
    if (QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());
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
