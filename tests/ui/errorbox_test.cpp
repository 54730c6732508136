/*
 * Checks how SendError reports from the window's own thread and from a worker. One test answers
 * the real message box; the others put a presenter in its place that records the text. The worker
 * tests rely on this thread serving no events until they choose to, which keeps the worker blocked
 * in SendError until events are served or Release is called.
 */
#include "ui/errorbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QWidget>

#include "common/sinks.h"
#include "ui_test_util.h"

namespace {

// Serves events until `done` holds or 5 s have passed.
template <typename Done>
bool ServeUntil(Done done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked again so that a condition met during the last pass still counts after the time is up.
    return done();
}

class ErrorBoxTest : public ::testing::Test {
protected:
    void SetUp() override { CErrorBox::Install(&owner); }
    void TearDown() override
    {
        // The presenters capture locals of the test body by reference, and those are gone by now,
        // so the presenter is dropped before anything else could call it.
        CErrorBox::SetPresenter({});
        CErrorBox::Uninstall();
    }
    QWidget owner;
};

}  // namespace

TEST_F(ErrorBoxTest, TheBoxHasTheCriticalIconAndOneOkButton)
{
    int seen = 0;
    // Must be armed before SendError, which does not return until the box is answered.
    ui_test::AnswerNextModal(
        [](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(message->text(), "Cannot open file 7");
            EXPECT_EQ(message->icon(), QMessageBox::Critical);
            EXPECT_EQ(message->standardButtons(), QMessageBox::Ok);
            message->button(QMessageBox::Ok)->click();
        },
        &seen);
    SendError("Cannot open file %d", 7);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(StatusTextSnapshot(), "Cannot open file 7");
}

TEST_F(ErrorBoxTest, AWorkerWaitsUntilTheUserHasAnswered)
{
    QStringList shown;
    CErrorBox::SetPresenter([&](const QString& text) { shown << text; });

    SendError("on the window's thread");
    // No events were served in between, so on this thread the presenter ran within the call
    // itself.
    ASSERT_EQ(shown, QStringList{"on the window's thread"});

    std::atomic<bool> returned{false};
    std::thread worker([&] {
        SendError("from worker %d", 1);
        returned = true;
    });
    // Without events served the box cannot come up, and the worker waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(shown.size(), 1);
    // Has to come before join: the worker needs this thread's events to finish, so joining first
    // would hang.
    EXPECT_TRUE(ServeUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(shown, (QStringList{"on the window's thread", "from worker 1"}));
}

TEST_F(ErrorBoxTest, ClosingLetsAWaitingWorkerGo)
{
    int shown = 0;
    CErrorBox::SetPresenter([&](const QString&) { ++shown; });
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        SendError("late");
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    CErrorBox::Release();  // no event is served: only the release can free it
    worker.join();
    EXPECT_TRUE(returned.load());
    // Gives a report still queued its chance to appear, so that the zero count means something.
    QApplication::processEvents();
    EXPECT_EQ(shown, 0) << "a released report is not shown afterwards";
    EXPECT_EQ(StatusTextSnapshot(), "late");
}
