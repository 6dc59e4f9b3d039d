// The bench mode (--watch) of dlqj417.exe under Wine with the emulated
// QJUsbPuIf.dll: a printer that already holds the carried data at the start,
// a second, new one plugged in once the first has ended, and then the end of
// the session, the one stop a Windows run gets, asked of the hidden main
// window as the system asks it. The run ends with no printer inside its
// update: the session may end at once, and the log holds the start once,
// each appearance's block in the order they ended, and the end once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e_windows/running_program_fixture.h"
#include "tests/support/expected_log.h"

#include "platform/windows/windows_api.h"

namespace qj::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAreArray;

class WatchWineEndToEndTest : public RunningProgramFixture {};

TEST_F(WatchWineEndToEndTest, TwoPrintersOneAfterTheOtherThenTheSessionEnds) {
  // 1: plugged in at the start, already holding the carried data. 2: new,
  // plugged in 6 s after the library's first call, when the first has long
  // ended (its check takes about 2 s with these settings).
  const std::string eventsPath = dir_ / "events.jsonl";
  WriteScenario("[Printer]\nversions = 316F83,318D81,317B31\n[Printer]\njoin = 6000\n");
  const std::unique_ptr<ChildProcess> program = ChildProcess::Start(Program({"--watch", "--events=" + eventsPath}));
  ASSERT_NE(program, nullptr);
  ASSERT_TRUE(WaitForLogLine(*program, InfoLine("iSerial : QJ417-0002 end")))
      << "the second printer's update never ended";
  ASSERT_TRUE(WaitForLogLine(*program, InfoLine(text::kSuccess), 2)) << "the second printer's block is not whole";
  ASSERT_FALSE(program->Wait(300ms).has_value()) << "the bench mode ended by itself";

  HWND window = MainWindowOf(*program);
  ASSERT_NE(window, nullptr) << "no main window of the program";
  DWORD_PTR answer = 0;
  ASSERT_NE(SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer), 0)
      << "the program did not answer within 20 s";
  EXPECT_EQ(answer, 1u) << "no printer is inside its update: the session may end";

  const std::optional<int> exitCode = program->Wait(30s);
  ASSERT_TRUE(exitCode.has_value()) << "the stop did not end the bench mode";
  EXPECT_EQ(*exitCode, 0) << "one printer updated, one already newest";
  state_ = EndState(ReadFile(reportPath_));
  // Printer 1 holds the carried versions under checksums of its own, which
  // its "before" lines say; nothing was written to it.
  const AreaTexts first = AreasIn(state_, "printer1");
  for (int area = 0; area < 3; ++area) EXPECT_EQ(first.versions[area], Carried().versions[area]);
  ExpectedLog log;
  log.Start().CarriedVersions();
  log.Discovered({"QJ417-0001"})
      .PrinterStart("QJ417-0001")
      .LoaderMode()
      .Before(first)
      .Line(ErrorLine(text::kNewest))
      .PrinterEnd("QJ417-0001")
      .Success();
  log.Discovered({"QJ417-0002"}).Updated("QJ417-0002", NewPrinterAreas()).Success();
  log.End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  // The second printer came onto the bus 6 s after the library's first
  // call, which follows the run's start: its appearance, whose time counts
  // from the run's start, cannot be told before 6 s.
  double secondAppearedMs = -1;
  std::istringstream events(ReadFile(eventsPath));
  for (std::string text; std::getline(events, text);) {
    const nlohmann::json event = nlohmann::json::parse(text);
    if (event["kind"] == "printer_appeared" && event["printer"] == 2) secondAppearedMs = event["ms"].get<double>();
  }
  EXPECT_GE(secondAppearedMs, 6000) << "the second printer was on the bus before its join time";
  ExpectUpdated(state_, "printer2");
  EXPECT_EQ(state_["printer1.images"], "none");
  EXPECT_EQ(state_["printer1.mode"], "normal");
}

}  // namespace
}  // namespace qj::test
