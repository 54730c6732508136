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
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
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
