// The end of the Windows session while a printer is inside its critical
// window: dlqj417.exe under Wine, its hidden main window asked by this test
// as the system asks every top-level window when a user logs off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e_windows/running_program_fixture.h"
#include "tests/support/expected_log.h"

#include "platform/windows/windows_api.h"

namespace qj::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAreArray;

class SessionEndTest : public RunningProgramFixture {};

TEST_F(SessionEndTest, TheQueryDuringData2IsAnsweredNotNowAndThePrinterIsFinished) {
  WriteScenario("[Printer]\n");
  const std::unique_ptr<ChildProcess> program = ChildProcess::Start(Program());
  ASSERT_NE(program, nullptr);
  ASSERT_TRUE(WaitForLogLine(*program, TraceLine(text::kLoading[1]))) << "the run never announced DATA2(T)";

  HWND dialog = MainWindowOf(*program);
  ASSERT_NE(dialog, nullptr) << "no main window of the program";
  DWORD_PTR answer = 1;
  ASSERT_NE(SendMessageTimeoutA(dialog, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer), 0)
      << "the program did not answer within 20 s";
  EXPECT_EQ(answer, 0u) << "the session may not end while the printer is being written";
  // The session goes on: the system tells the program so.
  SendMessageTimeoutA(dialog, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, nullptr);

  const std::optional<int> exitCode = program->Wait(120s);
  ASSERT_TRUE(exitCode.has_value()) << "the program did not end";
  EXPECT_EQ(*exitCode, 129);
  state_ = EndState(ReadFile(reportPath_));
  ExpectedLog log;
  log.Start().CarriedVersions().Discovered({"QJ417-0001"}).Updated("QJ417-0001", NewPrinterAreas()).Interrupted("-").End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  ExpectUpdated(state_, "printer1");
}

// The session ends all the same: the program writes its interrupted line
// before it returns from the message, after which it may be ended at any
// moment.
TEST_F(SessionEndTest, WhenTheSessionEndsAllTheSameTheInterruptedLineIsInTheLogBeforeTheAnswer) {
  WriteScenario("[Printer]\n");
  const std::unique_ptr<ChildProcess> program = ChildProcess::Start(Program());
  ASSERT_NE(program, nullptr);
  ASSERT_TRUE(WaitForLogLine(*program, TraceLine(text::kLoading[1])));
  HWND dialog = MainWindowOf(*program);
  ASSERT_NE(dialog, nullptr);
  SendMessageTimeoutA(dialog, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, nullptr);
  ASSERT_NE(SendMessageTimeoutA(dialog, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, nullptr), 0);

  const std::vector<std::string> atTheAnswer = LogLines();
  ASSERT_FALSE(atTheAnswer.empty());
  EXPECT_EQ(atTheAnswer.back(), ExpectedLog().Interrupted("-").lines.back());
  // The system would end the process now.
  program->Kill();
}

}  // namespace
}  // namespace qj::test
