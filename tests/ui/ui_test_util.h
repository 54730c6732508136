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

#include <gtest/gtest.h>

#include <ostream>

// Failures show a QString as its text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace ui_test {

// The timers that answer a box or a menu for a test hold pointers into that
// test's frame: one that found nothing to answer must not live on into the
// next test, where it would answer that test's box and write into a frame
// that is gone. Every such timer is made here and, once it has answered,
// handed to Answered. After each test the listener (qt_environment.cpp)
// deletes those left, and a timer that never answered fails the test: the
// box or menu it waited for never came.
inline QTimer* NewAnswerTimer()
{
    auto* timer = new QTimer(qApp);
    timer->setObjectName("ui_test_answer");
    timer->setProperty("answered", false);
    timer->setInterval(10);
    return timer;
}

// The timer found its box or menu: it stops, and goes once the loop runs.
inline void Answered(QTimer* timer)
{
    timer->setProperty("answered", true);
    timer->stop();
    timer->deleteLater();
}

// Deletes the answering timers left; the number of those that never answered.
inline int CancelAnswerTimers()
{
    if (!qApp) return 0;
    int unanswered = 0;
    const auto timers = qApp->findChildren<QTimer*>("ui_test_answer", Qt::FindDirectChildrenOnly);
    for (QTimer* timer : timers) {
        if (!timer->property("answered").toBool()) ++unanswered;
        delete timer;
    }
    return unanswered;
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
            // No box within 3 s: the test fails, and the timer gives up.
            if (++*tries > 300) {
                ADD_FAILURE() << "the box waited for never came";
                Answered(timer);  // failed once; the sweep does not count it again
            }
            return;
        }
        Answered(timer);
        if (seen) ++*seen;
        answer(modal);
    });
    timer->start();
}

}  // namespace ui_test
