#include "platform/stop_signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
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

// Every signal whose default action ends the process, each raised in turn
// while the watcher exists: each is handed over, none ends the test.
std::vector<int> SignalsThatWouldEndTheProcess() {
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                              SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT};
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) signals.push_back(rt);
  return signals;
}

TEST_F(StopSignalsTest, EverySignalThatWouldEndTheProcessIsHandedOver) {
  const std::vector<int> raised = SignalsThatWouldEndTheProcess();
  StopSignals signals([this](int s) { Heard(s); });
  for (const int s : raised) {
    // One at a time: a real-time signal raised twice before it is handled
    // would be queued, an ordinary one merged.
    const std::size_t before = WaitForSignals(0).size();
    raise(s);
    ASSERT_EQ(WaitForSignals(before + 1).size(), before + 1) << StopSignals::Name(s) << " was not handed over";
  }
  EXPECT_EQ(WaitForSignals(raised.size()), raised);
}

// The signals left to their earlier handling while the watcher exists: the
// processor's faults, the traps the kernel raises for the thread's own
// instruction, the process's own abort, and the terminal's stops on reading
// or writing, which a handler would see raised again at once.
TEST_F(StopSignalsTest, FaultsAbortsAndTheTerminalsReadAndWriteStopsAreLeftAlone) {
  // As they were before the watcher (a sanitizer's handlers, where one runs).
  const std::vector<int> leftAlone = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT, SIGTTIN, SIGTTOU};
  std::vector<struct sigaction> before(leftAlone.size());
  for (std::size_t i = 0; i < leftAlone.size(); ++i) ASSERT_EQ(sigaction(leftAlone[i], nullptr, &before[i]), 0);
  StopSignals signals([this](int s) { Heard(s); });
  struct sigaction now {};
  for (std::size_t i = 0; i < leftAlone.size(); ++i) {
    ASSERT_EQ(sigaction(leftAlone[i], nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, before[i].sa_handler) << StopSignals::Name(leftAlone[i]);
    EXPECT_EQ(now.sa_flags, before[i].sa_flags) << StopSignals::Name(leftAlone[i]);
  }
}

TEST(StopSignalName, IsTheNameTheOperatorKnows) {
  const std::pair<int, std::string> cases[] = {
      {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},        {SIGUSR1, "SIGUSR1"},       {SIGALRM, "SIGALRM"},
      {SIGPOLL, "SIGPOLL"},     {SIGRTMIN, "SIGRTMIN"},      {SIGRTMIN + 3, "SIGRTMIN+3"},
      {SIGRTMAX, "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN)},
  };
  for (const auto& [signal, name] : cases) EXPECT_EQ(StopSignals::Name(signal), name) << signal;
}
#endif

}  // namespace
}  // namespace qj
