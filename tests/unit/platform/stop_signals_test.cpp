#include "platform/stop_signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/stop_requests.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace qj {
namespace {

using namespace std::chrono_literals;

TEST(StopRequests, TheFirstReasonStaysAndEveryRequestCounts) {
  StopRequests stop;
  EXPECT_FALSE(stop.Requested());
  EXPECT_EQ(stop.Reason(), 0);
  stop.Request(15);
  stop.Request(2);
  EXPECT_TRUE(stop.Requested());
  EXPECT_EQ(stop.Reason(), 15);
  EXPECT_EQ(stop.Count(), 2u);
  EXPECT_EQ(ExitCodeOfStop(stop.Reason()), 143);
}

// The real clock's wait that a request cuts short: a minute of waiting ends
// when another thread asks to stop. (Were it not cut, the test would take
// the minute and fail.)
TEST(StopRequests, ARequestCutsTheRealClocksWaitShort) {
  StopRequests stop;
  MonotonicClock clock;
  std::thread asker([&] {
    std::this_thread::sleep_for(20ms);
    stop.Request(2);
  });
  EXPECT_FALSE(clock.SleepUnlessStopped(60000, stop));
  asker.join();
  EXPECT_FALSE(clock.SleepUnlessStopped(60000, stop)) << "after a request no wait begins";
  StopRequests none;
  EXPECT_TRUE(clock.SleepUnlessStopped(1, none));
}

#ifndef _WIN32
class StopSignalsTest : public testing::Test {
 protected:
  // The signals heard, waited for at most a bound of real time.
  std::vector<int> WaitForSignals(std::size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    heard_.wait_for(hold, 10s, [&] { return signals_.size() >= count; });
    return signals_;
  }
  void Heard(int signal) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      signals_.push_back(signal);
    }
    heard_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable heard_;
  std::vector<int> signals_;
};

TEST_F(StopSignalsTest, TheSignalsThatWouldEndOrStopTheProcessAreHandedOverInTheirOrder) {
  {
    StopSignals signals([this](int s) { Heard(s); });
    raise(SIGTERM);
    raise(SIGINT);
    raise(SIGHUP);
    raise(SIGTSTP);
    EXPECT_EQ(WaitForSignals(4), (std::vector<int>{SIGTERM, SIGINT, SIGHUP, SIGTSTP}));
  }
  // Once it has gone, the signals have their earlier handling back.
  struct sigaction now {};
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) {
    ASSERT_EQ(sigaction(s, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << s;
  }
}
#endif

}  // namespace
}  // namespace qj
