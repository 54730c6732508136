// Helpers of the window tests.
#pragma once

#include <functional>
#include <memory>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace ui_test {

// The timers that answer a box or a menu for a test hold pointers into that
// test's frame: one that found nothing to answer must not live on into the
// next test, where it would answer that test's box and write into a frame
// that is gone. Every such timer is made here; CancelAnswerTimers, called
// after each test, deletes those left.
inline QTimer* NewAnswerTimer()
{
    auto* timer = new QTimer(qApp);
    timer->setObjectName("ui_test_answer");
    timer->setInterval(10);
    return timer;
}

inline void CancelAnswerTimers()
{
    if (!qApp) return;
    const auto timers = qApp->findChildren<QTimer*>("ui_test_answer", Qt::FindDirectChildrenOnly);
    for (QTimer* timer : timers) delete timer;
}

// Serves the window's events until `done`; false after `ms` milliseconds.
inline bool WaitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Calls `answer` with the modal box once it is up, so that the caller can run
// the box's exec() to its end. `seen` counts the boxes answered.
inline void AnswerNextModal(const std::function<void(QWidget*)>& answer, int* seen = nullptr)
{
    auto* timer = NewAnswerTimer();
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, seen, tries] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            if (++*tries > 300) {  // no box within 3 s: give up
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (seen) ++*seen;
        answer(modal);
    });
    timer->start();
}

}  // namespace ui_test
