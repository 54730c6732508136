// One QApplication for every test of this program, created before the first.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui_test_util.h"

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "ui_test";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }
    void TearDown() override
    {
        delete application;
        application = nullptr;
    }

private:
    QApplication* application = nullptr;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// After each test, the answering timers that it left behind: one that never
// answered fails the test. The listener goes before the result printer, so
// that the failure shows under the test's own name.
class AnswerTimerSweep : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        if (const int left = ui_test::CancelAnswerTimers())
            ADD_FAILURE() << left << " box(es) or menu(s) waited for never came";
    }
};

const bool sweepInstalled = [] {
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new AnswerTimerSweep);
    if (printer) listeners.Append(printer);
    return true;
}();

}  // namespace
