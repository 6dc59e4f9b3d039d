// The change into loader mode: the command, then "LoaderTimer" seconds of
// settle time in 50 ms steps under the "Initializing..." dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_names.h"
#include "tests/support/window_test_access.h"
#include "tests/unit/update/phase_fixture.h"

namespace qj::test {
namespace {

struct TimerCase {
  const char* name;
  const char* settings;  // lines of section Main
  std::size_t steps;     // 50 ms steps slept
};

void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

const TimerCase kTimerCases[] = {
    {"Absent", "", 200},
    {"Ten", "LoaderTimer=10\n", 200},
    {"Zero", "LoaderTimer=0\n", 0},
    {"LeadingDigits", "LoaderTimer=12abc\n", 240},
    {"UpperBound", "LoaderTimer=3600\n", 72000},
    // Out of range: the default, neither a skipped settle time nor days.
    {"Negative", "LoaderTimer=-5\n", 200},
    {"JustAboveTheBound", "LoaderTimer=3601\n", 200},
    {"Huge", "LoaderTimer=99999999999\n", 200},
    // No leading number: a typo, which gets the default rather than no
    // settle time at all; "0" alone means none.
    {"NotANumber", "LoaderTimer=abc\n", 200},
    {"LetterO", "LoaderTimer=O10\n", 200},
    {"LetterL", "LoaderTimer=l0\n", 200},
    {"FullWidthDigits", "LoaderTimer=\xEF\xBC\x91\xEF\xBC\x90\n", 200},
    {"PlusSign", "LoaderTimer=+12\n", 240},
};

class LoaderTimerTest : public PhaseTest, public testing::WithParamInterface<TimerCase> {};

TEST_P(LoaderTimerTest, SettlesForTheSetTimeInStepsOf50Ms) {
  const TimerCase& c = GetParam();
  WriteSettings(c.settings);
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  OpenPort();
  StartMeasuring();
  watchSleeps_ = true;
  probeTicks_ = true;

  EXPECT_EQ(dialog_.ChangeToLoaderMode(port_), 1);

  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(Sleeps(), Repeated(50, c.steps));
  EXPECT_EQ(Elapsed(), c.steps * 50);
  EXPECT_EQ(printer.mode(), qjemu::Mode::kLoader);
  EXPECT_EQ(printer.ProtocolViolations(), 0u);
  // The port stays open for the update run to close and reopen.
  EXPECT_TRUE(port_.IsPipeOpen(kWritePipe));
  EXPECT_TRUE(port_.IsPipeOpen(kReadPipe));
  EXPECT_EQ(port_.lastError(), 0);

  // Before each step the bar stands where the time since the start puts it,
  // the main window disabled under the dialog.
  const std::uint64_t settleMs = c.steps * 50;
  ASSERT_EQ(seenAtSleeps_.size(), c.steps);
  for (std::size_t k = 0; k < c.steps; ++k) {
    const int bar = static_cast<int>(k * 50 * 100 / settleMs);
    ASSERT_EQ(seenAtSleeps_[k], (ProgressSeen{bar, std::to_string(bar) + "%", "Initializing...", "", false}))
        << "before step " << k;
  }

  // A message posted at the last clock reading is handled by one more
  // position update while the dialog still exists: the final move after the
  // wait (the time base never takes the bar to 100 itself).
  ASSERT_FALSE(seenAtProbes_.empty());
  EXPECT_EQ(seenAtProbes_.size(), c.steps == 0 ? 1 : c.steps);
  const int lastTimed = c.steps == 0 ? 0 : 99;
  EXPECT_EQ(seenAtProbes_.back(),
            (ProgressSeen{lastTimed, std::to_string(lastTimed) + "%", "Initializing...", "", false}));
  EXPECT_EQ(QueuedMessageCount(), 0u);

  // The dialog is gone and the main window enabled again.
  EXPECT_EQ(LiveProgressDialog(), nullptr);
  EXPECT_TRUE(dialog_.IsWindowEnabled());
}

INSTANTIATE_TEST_SUITE_P(Settings, LoaderTimerTest, testing::ValuesIn(kTimerCases),
                         NameMember());

TEST_F(PhaseTest, LoaderTimerIsReadAnewOnEachChange) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  OpenPort();
  const auto backToNormal = [&] {
    clock_.Advance(printer.behaviour().reEnumerationMs);
    port_.ClosePrinter();
    ASSERT_TRUE(port_.OpenPrinter(0));
    SwitchMode(printer, qjemu::Mode::kNormal);
  };
  const struct {
    const char* settings;
    std::size_t steps;
  } changes[] = {{"LoaderTimer=10\n", 200}, {"LoaderTimer=2\n", 40}, {"", 200}, {"LoaderTimer=0\n", 0}};

  for (const auto& change : changes) {
    SCOPED_TRACE(change.settings);
    WriteSettings(change.settings);
    StartMeasuring();
    EXPECT_EQ(dialog_.ChangeToLoaderMode(port_), 1);
    EXPECT_EQ(Sleeps(), Repeated(50, change.steps));
    EXPECT_EQ(Elapsed(), change.steps * 50);
    EXPECT_EQ(printer.mode(), qjemu::Mode::kLoader);
    EXPECT_TRUE(LogLines().empty());
    ASSERT_NO_FATAL_FAILURE(backToNormal());
  }
}

// A dialog that cannot be created changes nothing but the display.
TEST_F(PhaseTest, LoaderModeWaitRunsAlsoWithoutItsDialog) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  OpenPort();
  StartMeasuring();
  FailNextWindowCreations(1);
  EXPECT_EQ(dialog_.ChangeToLoaderMode(port_), 1);
  EXPECT_EQ(Sleeps(), Repeated(50, 200));
  EXPECT_EQ(printer.mode(), qjemu::Mode::kLoader);
  EXPECT_TRUE(dialog_.IsWindowEnabled());
  EXPECT_TRUE(LogLines().empty());
}

}  // namespace
}  // namespace qj::test
