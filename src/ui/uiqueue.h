// Work that other threads hand to the user-interface thread, run there in
// the order it was posted. The tasks, and whatever they capture, pass through
// our own lock, so that the hand-over is plain to ThreadSanitizer; Qt's event
// queue only carries the wake-up, a call of Drain by name that holds none of
// our data. (A lambda posted through QMetaObject::invokeMethod would cross
// threads inside Qt's queue, whose locking the sanitizer cannot see.)
//
// Created on any thread, it lives on the application's thread and must be
// destroyed there.
#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <vector>

class CUiQueue : public QObject {
    Q_OBJECT
public:
    using Task = std::function<void()>;

    CUiQueue();
    ~CUiQueue() override;

    // On the user-interface thread: runs what is queued, then `task`. On any
    // other thread: queues `task` and wakes the user-interface thread. Never
    // waits. Without an application object the task is dropped.
    void Post(Task task);
    // Runs every queued task; user-interface thread only.
    Q_INVOKABLE void Drain();
    // Drains every queue that exists: what the user-interface thread serves
    // while it waits for another thread, and nothing else (no timer, drop or
    // call queued with Qt, which could start work nested in the wait).
    static void DrainAll();

    static bool OnUiThread();

private:
    std::mutex lock;
    std::vector<Task> tasks;
    bool wakePosted = false;  // a Drain call is on its way through Qt's queue
};
