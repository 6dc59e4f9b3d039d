#include "tests/support/threaded_virtual_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qj {
namespace {

// The clocks whose runner the calling thread is. A worker is the runner of
// one clock at a time, but nothing depends on that.
std::vector<const void*>& RunnerOf() {
  thread_local std::vector<const void*> clocks;
  return clocks;
}

void AbortOnStall(const std::string& description) {
  std::fprintf(stderr, "virtual clock stalled: %s\n", description.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

ThreadedVirtualClock::ThreadedVirtualClock(std::uint32_t start)
    : now_(start), start_(start), stallHandler_(AbortOnStall) {}

std::uint32_t ThreadedVirtualClock::TickCount() {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<std::uint32_t>(now_);
}

void ThreadedVirtualClock::Sleep(std::uint32_t ms) { Wait(ms, true); }

void ThreadedVirtualClock::Consume(std::uint32_t ms) { Wait(ms, false); }

bool ThreadedVirtualClock::IsRunnerThread() const {
  const auto& clocks = RunnerOf();
  return std::find(clocks.begin(), clocks.end(), this) != clocks.end();
}

void ThreadedVirtualClock::AddRunners(std::uint32_t count) {
  std::lock_guard<std::mutex> hold(mutex_);
  runners_ += count;
  ++generation_;
}

void ThreadedVirtualClock::RunnerStarted() { RunnerOf().push_back(this); }

void ThreadedVirtualClock::RunnerEnded() {
  auto& clocks = RunnerOf();
  const auto it = std::find(clocks.begin(), clocks.end(), this);
  if (it != clocks.end()) clocks.erase(it);
  std::lock_guard<std::mutex> hold(mutex_);
  if (runners_ > 0) --runners_;
  ++generation_;
  // The others may all have been waiting for this one.
  AdvanceWhileAllAsleep();
  changed_.notify_all();
}

void ThreadedVirtualClock::Advance(std::uint32_t ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  now_ += ms;
  ++generation_;
  WakeDue();
  changed_.notify_all();
}

void ThreadedVirtualClock::SetStallBound(std::chrono::milliseconds bound, StallHandler handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  stallBound_ = bound;
  stallHandler_ = handler ? std::move(handler) : StallHandler(AbortOnStall);
}

std::uint64_t ThreadedVirtualClock::Elapsed() {
  std::lock_guard<std::mutex> hold(mutex_);
  return now_ - start_;
}

std::vector<std::uint32_t> ThreadedVirtualClock::Sleeps() {
  std::lock_guard<std::mutex> hold(mutex_);
  return sleeps_;
}

std::uint32_t ThreadedVirtualClock::Runners() {
  std::lock_guard<std::mutex> hold(mutex_);
  return runners_;
}

std::size_t ThreadedVirtualClock::Asleep() {
  std::lock_guard<std::mutex> hold(mutex_);
  return sleepers_.size();
}

void ThreadedVirtualClock::Wait(std::uint32_t ms, bool recorded) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A thread that is not a runner holds time back only while it sleeps.
  const bool guest = !IsRunnerThread();
  if (guest) ++runners_;
  Sleeper self{now_ + ms, nextOrder_++, ms, recorded};
  sleepers_.push_back(&self);
  ++generation_;
  AdvanceWhileAllAsleep();
  changed_.notify_all();

  while (!self.due) {
    const std::uint64_t seen = generation_;
    if (changed_.wait_for(lock, stallBound_, [&] { return self.due || generation_ != seen; })) continue;
    Stalled(lock);
  }
  if (guest) --runners_;
  ++generation_;
  // A guest's leaving may leave every remaining runner asleep.
  AdvanceWhileAllAsleep();
  changed_.notify_all();
}

void ThreadedVirtualClock::WakeDue() {
  // Sleepers are woken in the order of their wake-up times, then of their
  // start, so that the record of sleeps does not depend on the scheduling.
  std::vector<Sleeper*> due;
  for (Sleeper* s : sleepers_) {
    if (s->wake <= now_) due.push_back(s);
  }
  std::sort(due.begin(), due.end(),
            [](const Sleeper* a, const Sleeper* b) { return a->wake != b->wake ? a->wake < b->wake : a->order < b->order; });
  for (Sleeper* s : due) {
    s->due = true;
    if (s->recorded) sleeps_.push_back(s->ms);
  }
  std::erase_if(sleepers_, [](const Sleeper* s) { return s->due; });
}

void ThreadedVirtualClock::AdvanceWhileAllAsleep() {
  // Sleepers taken off the list as due are no longer asleep: they must run
  // (and sleep again) before time can move once more.
  if (sleepers_.empty() || sleepers_.size() < std::max<std::uint32_t>(runners_, 1)) return;
  MoveToEarliestWakeUp();
}

void ThreadedVirtualClock::MoveToEarliestWakeUp() {
  if (sleepers_.empty()) return;
  const auto earliest = std::min_element(sleepers_.begin(), sleepers_.end(),
                                         [](const Sleeper* a, const Sleeper* b) { return a->wake < b->wake; });
  now_ = std::max(now_, (*earliest)->wake);
  WakeDue();
}

void ThreadedVirtualClock::Stalled(std::unique_lock<std::mutex>& lock) {
  const std::string description = "no change for " + std::to_string(stallBound_.count()) + " ms of real time; " +
                                  std::to_string(runners_) + " runner(s), " + std::to_string(sleepers_.size()) +
                                  " asleep at virtual " + std::to_string(now_ - start_) +
                                  " ms: a runner blocks on something other than the clock";
  StallHandler handler = stallHandler_;
  lock.unlock();
  handler(description);
  lock.lock();
  // The handler let the run go on: move as if the missing runners slept.
  MoveToEarliestWakeUp();
  ++generation_;
  changed_.notify_all();
}

}  // namespace qj
