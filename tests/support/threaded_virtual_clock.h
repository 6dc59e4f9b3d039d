#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace qj {

// Test clock for several threads: virtual time that moves only when every
// runner (see Clock::AddRunners) waits on the clock, and then straight to the
// earliest wake-up. What each thread sees of time is therefore the same
// whatever the scheduling, and a run of many printers with their 10-second
// waits takes milliseconds.
//
// - A runner counts from AddRunners (made by the thread that starts it,
//   before it starts) until its RunnerEnded, so that the first runner to
//   sleep cannot move time before the others have begun.
// - Sleep and Consume both wait; Sleep is recorded (Sleeps), Consume is not.
// - A thread that is not a runner and sleeps while runners exist counts as
//   one for that sleep; with no runner at all a sleep moves time at once.
// - A runner that blocks on something other than this clock holds time
//   still. If nothing at all changes for the stall bound of real time while
//   some thread waits, the stall handler is called with a description; by
//   default it writes it to standard error and aborts, so that a deadlocked
//   test fails loudly instead of hanging. A handler that returns lets the
//   clock move on as if every runner slept.
class ThreadedVirtualClock final : public Clock {
 public:
  using StallHandler = std::function<void(const std::string& description)>;
  static constexpr std::chrono::milliseconds kDefaultStallBound{60000};

  explicit ThreadedVirtualClock(std::uint32_t start = 0);

  std::uint32_t TickCount() override;
  void Sleep(std::uint32_t ms) override;
  void Consume(std::uint32_t ms) override;
  void AddRunners(std::uint32_t count) override;
  void RunnerStarted() override;
  void RunnerEnded() override;

  // Moves time at once, waking the sleepers that are due.
  void Advance(std::uint32_t ms);

  void SetStallBound(std::chrono::milliseconds bound, StallHandler handler);

  // Time that passed since construction (not wrapped).
  std::uint64_t Elapsed();
  // Every Sleep of every thread, in the order the sleeps ended (threads
  // that wake at the same moment in the order they began to sleep).
  std::vector<std::uint32_t> Sleeps();
  std::uint32_t Runners();
  // Threads waiting on the clock now.
  std::size_t Asleep();

 private:
  struct Sleeper {
    std::uint64_t wake;
    std::uint64_t order;
    std::uint32_t ms;
    bool recorded;
    bool due = false;
  };

  void Wait(std::uint32_t ms, bool recorded);
  // Moves time to the earliest wake-up while every runner sleeps.
  void AdvanceWhileAllAsleep();
  void MoveToEarliestWakeUp();
  void WakeDue();
  void Stalled(std::unique_lock<std::mutex>& lock);
  bool IsRunnerThread() const;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t now_;
  const std::uint64_t start_;
  std::uint32_t runners_ = 0;
  std::vector<Sleeper*> sleepers_;
  std::uint64_t nextOrder_ = 0;
  // Bumped at every change of state, so that a waiter can tell a stall
  // from a long wait in which others still make progress.
  std::uint64_t generation_ = 0;
  std::vector<std::uint32_t> sleeps_;
  std::chrono::milliseconds stallBound_ = kDefaultStallBound;
  StallHandler stallHandler_;
};

}  // namespace qj
