#include "tests/support/threaded_virtual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace qj {
namespace {

using Ticks = std::vector<std::uint32_t>;

// Starts one runner per body the way a run starts its workers (all
// announced first), and waits for them.
void RunRunners(ThreadedVirtualClock& clock, const std::vector<std::function<void()>>& bodies) {
  clock.AddRunners(static_cast<std::uint32_t>(bodies.size()));
  std::vector<std::thread> threads;
  for (const auto& body : bodies) {
    threads.emplace_back([&clock, body] {
      const ClockRunner runner(clock);
      body();
    });
  }
  for (std::thread& t : threads) t.join();
}

// A runner that sleeps the given waits and notes the tick after each.
std::function<void()> Sleeper(ThreadedVirtualClock& clock, Ticks waits, Ticks& seen) {
  return [&clock, waits, &seen] {
    for (std::uint32_t ms : waits) {
      clock.Sleep(ms);
      seen.push_back(clock.TickCount());
    }
  };
}

// Polls (in real time, bounded) until n threads wait on the clock.
bool AwaitAsleep(ThreadedVirtualClock& clock, std::size_t n) {
  for (int i = 0; i < 5000; ++i) {
    if (clock.Asleep() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(ThreadedVirtualClock, EachRunnerSeesItsOwnWaitsAndTimeEndsAtTheLongest) {
  // Repeated, so that a scheduling-dependent answer has many chances to show.
  for (int round = 0; round < 20; ++round) {
    ThreadedVirtualClock clock(1000);
    Ticks a, b, c;
    RunRunners(clock, {Sleeper(clock, {100, 100, 100}, a), Sleeper(clock, {250, 50}, b), Sleeper(clock, {}, c)});
    EXPECT_EQ(a, (Ticks{1100, 1200, 1300}));
    EXPECT_EQ(b, (Ticks{1250, 1300}));
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(clock.Elapsed(), 300u);
    // Ordered by wake-up, then by when the sleep began: deterministic.
    EXPECT_EQ(clock.Sleeps(), (Ticks{100, 100, 250, 100, 50}));
    EXPECT_EQ(clock.Runners(), 0u);
  }
}

TEST(ThreadedVirtualClock, FiftyRunnersWithTheSameWaitsTakeTheTimeOfOne) {
  ThreadedVirtualClock clock;
  std::vector<Ticks> seen(50);
  std::vector<std::function<void()>> bodies;
  for (Ticks& s : seen) bodies.push_back(Sleeper(clock, {10000, 50, 10000, 100}, s));
  RunRunners(clock, bodies);
  EXPECT_EQ(clock.Elapsed(), 20150u);
  for (const Ticks& s : seen) EXPECT_EQ(s, (Ticks{10000, 10050, 20050, 20150}));
  EXPECT_EQ(clock.Sleeps().size(), 200u);
}

TEST(ThreadedVirtualClock, TimeWaitsForAnnouncedRunnersThatHaveNotStartedYet) {
  ThreadedVirtualClock clock;
  clock.AddRunners(2);
  std::uint32_t firstWoke = 0;
  std::uint32_t secondWoke = 0;
  std::thread first([&] {
    const ClockRunner runner(clock);
    clock.Sleep(1000);
    firstWoke = clock.TickCount();
  });
  ASSERT_TRUE(AwaitAsleep(clock, 1));
  // The second runner has not even started: the first must still sleep.
  EXPECT_EQ(clock.TickCount(), 0u);
  std::thread second([&] {
    const ClockRunner runner(clock);
    clock.Sleep(300);
    secondWoke = clock.TickCount();
  });
  second.join();
  first.join();
  EXPECT_EQ(secondWoke, 300u);
  // The second runner's end left the first alone asleep: time moved on.
  EXPECT_EQ(firstWoke, 1000u);
}

TEST(ThreadedVirtualClock, AThreadOutsideTheRunnersMovesTimeAtOnceWhenAlone) {
  ThreadedVirtualClock clock(5);
  clock.Sleep(40);
  clock.Consume(60);
  clock.Advance(100);
  EXPECT_EQ(clock.TickCount(), 205u);
  // Only sleeps are recorded; consumed and advanced time is not.
  EXPECT_EQ(clock.Sleeps(), (Ticks{40}));
}

TEST(ThreadedVirtualClock, ConsumedTimeHoldsTheRunnerLikeASleepWithoutBeingRecorded) {
  ThreadedVirtualClock clock;
  Ticks sleeper;
  std::uint32_t consumerDone = 0;
  RunRunners(clock, {Sleeper(clock, {100, 100}, sleeper), [&] {
                       clock.Consume(150);
                       consumerDone = clock.TickCount();
                     }});
  EXPECT_EQ(sleeper, (Ticks{100, 200}));
  EXPECT_EQ(consumerDone, 150u);
  EXPECT_EQ(clock.Sleeps(), (Ticks{100, 100}));
}

TEST(ThreadedVirtualClock, TickCountWrapsAt32BitsWhileElapsedKeepsCounting) {
  ThreadedVirtualClock clock(0xFFFFFF00u);
  Ticks seen;
  RunRunners(clock, {Sleeper(clock, {0x200}, seen)});
  EXPECT_EQ(seen, (Ticks{0x100}));
  EXPECT_EQ(clock.Elapsed(), 0x200u);
}

TEST(ThreadedVirtualClock, ARunnerBlockedElsewhereIsReportedAfterTheStallBound) {
  ThreadedVirtualClock clock;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> stalls{0};
  std::string description;
  clock.SetStallBound(std::chrono::milliseconds(50), [&](const std::string& text) {
    if (stalls++ == 0) description = text;
  });
  std::uint32_t sleeperWoke = 0;
  std::uint32_t blockedWoke = 0;
  RunRunners(clock, {[&] {
                       clock.Sleep(500);
                       sleeperWoke = clock.TickCount();
                       release.set_value();
                     },
                     [&] {
                       // Blocks on something that is not the clock: time cannot move.
                       released.wait();
                       clock.Sleep(100);
                       blockedWoke = clock.TickCount();
                     }});
  EXPECT_GE(stalls.load(), 1);
  EXPECT_NE(description.find("1 asleep"), std::string::npos) << description;
  EXPECT_NE(description.find("2 runner"), std::string::npos) << description;
  // Once reported, the clock moved on as if the blocked runner slept.
  EXPECT_EQ(sleeperWoke, 500u);
  EXPECT_EQ(blockedWoke, 600u);
}

TEST(ThreadedVirtualClockDeathTest, AStallAbortsByDefault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ThreadedVirtualClock clock;
        clock.SetStallBound(std::chrono::milliseconds(20), nullptr);
        clock.AddRunners(2);  // the second runner never comes
        std::thread first([&] {
          const ClockRunner runner(clock);
          clock.Sleep(10);
        });
        first.join();
      },
      "virtual clock stalled");
}

}  // namespace
}  // namespace qj
