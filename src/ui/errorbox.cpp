#include "ui/errorbox.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include "common/sinks.h"
#include "ui/uiqueue.h"

namespace {

struct ErrorBoxState {
    std::mutex lock;
    std::condition_variable answered;
    bool released = false;
    bool batch = false;
    int batchReports = 0;
    QPointer<QWidget> parent;
    CErrorBox::Presenter presenter;
    // Carries a worker's box to the user-interface thread through a lock of
    // ours (see uiqueue.h); lives as long as the application object.
    QPointer<CUiQueue> queue;
};

ErrorBoxState& State()
{
    static ErrorBoxState state;
    return state;
}

// One report from a worker, shared by the worker and the posted call, so that
// a worker let go by Release leaves nothing dangling behind it.
struct Request {
    QString text;
    bool done = false;
};

void ShowBox(const QString& text)
{
    ErrorBoxState& state = State();
    CErrorBox::Presenter presenter;
    QWidget* parent;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        presenter = state.presenter;
        parent = state.parent;
    }
    if (presenter) {
        presenter(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tessera"), text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

bool OnUiThread()
{
    return qApp && QThread::currentThread() == qApp->thread();
}

}  // namespace

void CErrorBox::Install(QWidget* parent)
{
    ErrorBoxState& state = State();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.parent = parent;
        state.released = false;
        if (!state.queue) {
            state.queue = new CUiQueue;
            state.queue->setParent(qApp);
        }
    }
    g_errorSink.store(&CErrorBox::Sink, std::memory_order_release);
}

void CErrorBox::Uninstall()
{
    Release();
    g_errorSink.store(&DefaultSink, std::memory_order_release);
}

void CErrorBox::Release()
{
    ErrorBoxState& state = State();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.released = true;
    }
    state.answered.notify_all();
}

void CErrorBox::BeginBatch()
{
    ErrorBoxState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.batch = true;
    state.batchReports = 0;
}

int CErrorBox::EndBatch()
{
    ErrorBoxState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.batch = false;
    return state.batchReports;
}

void CErrorBox::SetPresenter(Presenter presenter)
{
    ErrorBoxState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.presenter = std::move(presenter);
}

void CErrorBox::Sink(const char* text)
{
    QString message = QString::fromLocal8Bit(text);
    ErrorBoxState& state = State();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        const bool later = state.batch && state.batchReports++ > 0;
        if (state.released || !qApp || later) {
            DefaultSink(text);
            return;
        }
    }
    if (OnUiThread()) {
        ShowBox(message);
        return;
    }

    // A worker: post the box to the user-interface thread and wait for the
    // answer. Blocking in a queued call here would deadlock a user-interface
    // thread that is itself waiting for this worker.
    auto request = std::make_shared<Request>();
    request->text = message;
    CUiQueue* queue;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        queue = state.queue;
    }
    if (!queue) {
        DefaultSink(text);
        return;
    }
    queue->Post([request] {
        ErrorBoxState& s = State();
        {
            std::lock_guard<std::mutex> guard(s.lock);
            if (s.released) return;
        }
        ShowBox(request->text);
        {
            std::lock_guard<std::mutex> guard(s.lock);
            request->done = true;
        }
        s.answered.notify_all();
    });
    std::unique_lock<std::mutex> guard(state.lock);
    state.answered.wait(guard, [&] { return request->done || state.released; });
}
