// The stepped wait: whole steps slept, the bar moved by time after each one,
// the thread's messages handled only when there is a dialog to move.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/window_test_access.h"
#include "tests/unit/update/phase_fixture.h"

namespace qj::test {
namespace {

struct WaitCase {
  const char* name;
  std::uint32_t ms;
  bool withDialog;
  std::uint32_t stepMs;
  std::uint32_t durationMs;  // the dialog's time base
  std::vector<std::uint32_t> sleeps;
  std::vector<int> barsBeforeSleeps;  // the bar seen before each sleep
  int endBar;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

const WaitCase kWaitCases[] = {
    // A remainder shorter than a step is not slept.
    {"TenStepsOf100OutOf1050", 1050, true, 100, 2000, Repeated(100, 10), {0, 5, 10, 15, 20, 25, 30, 35, 40, 45}, 50},
    {"NoDialogOnePlainSleep", 1050, false, 100, 2000, {1050}, {}, 0},
    {"LessThanOneStepSleepsNothing", 50, true, 100, 2000, {}, {}, 0},
    {"StepZeroMeans100", 1050, true, 0, 1000, Repeated(100, 10), {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}, 90},
    {"StepOf50", 200, true, 50, 400, Repeated(50, 4), {0, 12, 25, 37}, 50},
    // The time base alone never reaches 100: the last step leaves 99.
    {"TimeBaseRunsOut", 500, true, 100, 404, Repeated(100, 5), {0, 24, 49, 74, 99}, 99},
    {"NoDialogZeroStep", 300, false, 0, 2000, {300}, {}, 0},
};

class WaitWithProgressTest : public PhaseTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(WaitWithProgressTest, SleepsWholeStepsAndMovesTheBarByTime) {
  const WaitCase& c = GetParam();
  auto progress = OpenTransferDialog(c.durationMs);
  // Posted before the wait: a dialog's steps handle it, a plain sleep does not.
  ASSERT_TRUE(dialog_.PostMessage(Msg::User));
  StartMeasuring();
  watchSleeps_ = true;

  dialog_.WaitWithProgress(c.ms, c.withDialog ? progress.get() : nullptr, c.stepMs);

  EXPECT_EQ(Sleeps(), c.sleeps);
  std::uint64_t total = 0;
  for (std::uint32_t ms : c.sleeps) total += ms;
  EXPECT_EQ(Elapsed(), total);
  std::vector<int> bars;
  for (const ProgressSeen& seen : seenAtSleeps_) bars.push_back(seen.bar);
  if (c.withDialog) {
    EXPECT_EQ(bars, c.barsBeforeSleeps);
  }
  EXPECT_EQ(Bar(*progress), c.endBar);
  const bool pumped = c.withDialog && !c.sleeps.empty();
  EXPECT_EQ(QueuedMessageCount(), pumped ? 0u : 1u);
  EXPECT_TRUE(LogLines().empty());
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitWithProgressTest, testing::ValuesIn(kWaitCases),
                         NameMember());

TEST_F(PhaseTest, WaitWithProgressShowsThePercentOfTheTimeBase) {
  auto progress = OpenTransferDialog(1000);
  StartMeasuring();
  dialog_.WaitWithProgress(420, progress.get(), 100);
  EXPECT_EQ(Sleeps(), Repeated(100, 4));
  EXPECT_EQ(progress->GetDlgItemText(kIdcProgressPercent), "40%");
  EXPECT_EQ(Bar(*progress), 40);
}

}  // namespace
}  // namespace qj::test
