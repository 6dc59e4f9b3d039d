#pragma once

#include <cstdint>

namespace qj {

class StopRequests;

// The system's millisecond tick count and the thread's sleep. Every wait and
// every time limit of the tool goes through one Clock, so tests can run whole
// update runs in virtual time.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps at 2^32.
  virtual std::uint32_t TickCount() = 0;
  virtual void Sleep(std::uint32_t ms) = 0;
  // Time taken by something other than the tool's own waits: an emulated
  // device that is slow to answer, a transfer that runs into its timeout.
  // A real clock really waits; a virtual one only moves on.
  virtual void Consume(std::uint32_t ms) { Sleep(ms); }
  // A wait that a request to stop may cut short: false when one came before
  // or during it. A virtual clock sleeps the whole time unless the request
  // came before, so that a run that nobody stops waits exactly as with Sleep.
  virtual bool SleepUnlessStopped(std::uint32_t ms, const StopRequests& stop);

  // Worker threads that share the clock. A run that starts workers announces
  // them before it starts any (AddRunners), and each worker calls
  // RunnerStarted first and RunnerEnded last; ClockRunner does both. A clock
  // of real time ignores them; a virtual clock for several threads moves
  // only when every runner waits on it.
  virtual void AddRunners(std::uint32_t /*count*/) {}
  virtual void RunnerStarted() {}
  virtual void RunnerEnded() {}
};

// A worker's membership of the clock's runners, for the worker's lifetime.
class ClockRunner {
 public:
  explicit ClockRunner(Clock& clock) : clock_(clock) { clock_.RunnerStarted(); }
  ~ClockRunner() { clock_.RunnerEnded(); }
  ClockRunner(const ClockRunner&) = delete;
  ClockRunner& operator=(const ClockRunner&) = delete;

 private:
  Clock& clock_;
};

// Production clock, unaffected by changes of the wall clock: CLOCK_MONOTONIC
// on Linux, GetTickCount and Sleep on Windows.
class MonotonicClock final : public Clock {
 public:
  std::uint32_t TickCount() override;
  void Sleep(std::uint32_t ms) override;
  bool SleepUnlessStopped(std::uint32_t ms, const StopRequests& stop) override;
};

}  // namespace qj
