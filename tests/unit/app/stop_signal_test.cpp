// What the application does with the signals that ask it to stop: the run
// is asked, standard error says at once what happens to the printers, and
// the terminal's stop waits for the last printer inside its critical window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/updater_app.h"
#include "platform/stop_signals.h"
#include "tests/support/string_console.h"
#include "tests/support/virtual_clock.h"
#include "emulator/emulated_usb_bus.h"

namespace qj {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;

#ifndef _WIN32
class StopSignalTest : public testing::Test {
 protected:
  StopSignalTest() {
    environment_.console = &console_;
    environment_.stop = &stop_;
    environment_.windows = &windows_;
  }
  UpdaterApp& App() {
    if (!app_) {
      app_ = std::make_unique<UpdaterApp>(environment_, ProgramOptions{}, "qj417 stop signal test");
      app_->SetProcessStopper([this] { ++processStops_; });
    }
    return *app_;
  }

  VirtualClock clock_;
  qjemu::EmulatedUsbBus bus_{clock_};
  StringConsole console_;
  StopRequests stop_;
  CriticalWindows windows_;
  RunEnvironment environment_{clock_, bus_, "/opt/q/dlqj417"};
  std::unique_ptr<UpdaterApp> app_;
  int processStops_ = 0;
};

TEST_F(StopSignalTest, ARequestOutsideEveryWindowSaysTheToolStops) {
  App().OnStopSignal(StopSignals::kTerminate);

  EXPECT_TRUE(stop_.Requested());
  EXPECT_EQ(stop_.Reason(), StopSignals::kTerminate);
  EXPECT_EQ(console_.err, "dlqj417: SIGTERM: stopping; no printer is in loader mode\n");
}

// Each request says it again: an operator who presses Ctrl-C twice learns
// why the tool has not ended yet. The serial is shown as a terminal shows
// text from outside.
TEST_F(StopSignalTest, EveryRequestNamesThePrintersBeingFinished) {
  App();
  CriticalWindow first(windows_, 1, "QJ417-0001");
  CriticalWindow third(windows_, 3, "QJ\x1b]2;x\x07");

  App().OnStopSignal(StopSignals::kInterrupt);
  App().OnStopSignal(StopSignals::kHangUp);

  const std::string said =
      "finishing #1 QJ417-0001, #3 QJ\\x1B]2;x\\x07 before stopping, no other printer is started; do not power "
      "them off\n";
  EXPECT_EQ(console_.err, "dlqj417: SIGINT: " + said + "dlqj417: SIGHUP: " + said);
  EXPECT_EQ(stop_.Count(), 2u);
  EXPECT_EQ(stop_.Reason(), StopSignals::kInterrupt) << "the first request's signal makes the exit code";
}

TEST_F(StopSignalTest, TheTerminalsStopWaitsForTheLastWindowToClose) {
  App();
  {
    CriticalWindow first(windows_, 1, "QJ417-0001");
    {
      CriticalWindow second(windows_, 2, "QJ417-0002");
      App().OnStopSignal(StopSignals::kTerminalStop);
      EXPECT_THAT(console_.err, HasSubstr("SIGTSTP: the tool stops once #1 QJ417-0001, #2 QJ417-0002 have left"));
    }
    EXPECT_EQ(processStops_, 0);
  }
  EXPECT_EQ(processStops_, 1);
  EXPECT_FALSE(stop_.Requested()) << "a stop of the terminal asks the run for nothing";
  // A window that opens and closes later stops nothing more.
  { CriticalWindow again(windows_, 1, "QJ417-0001"); }
  EXPECT_EQ(processStops_, 1);
}

TEST_F(StopSignalTest, TheTerminalsStopOutsideEveryWindowStopsAtOnceAndSaysNothing) {
  App().OnStopSignal(StopSignals::kTerminalStop);
  EXPECT_EQ(processStops_, 1);
  EXPECT_THAT(console_.err, IsEmpty());
}
#endif

}  // namespace
}  // namespace qj
