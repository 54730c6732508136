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

// After each test, the answering timers that it left behind.
class AnswerTimerSweep : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { ui_test::CancelAnswerTimers(); }
};

const bool sweepInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new AnswerTimerSweep);
    return true;
}();

}  // namespace
