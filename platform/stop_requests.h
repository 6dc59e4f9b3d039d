#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qj {

// Requests from outside the tool to stop: on Linux a signal (SIGINT, SIGTERM,
// SIGHUP), on Windows the end of the session. The run asks whether one came
// at the points where it may stop; a wait outside a printer's critical
// window can be cut short by one (Clock::SleepUnlessStopped). Safe from any
// thread; not from a signal handler (StopSignals hands signals over from a
// thread of its own).
class StopRequests {
 public:
  // Records a request. reason is what the exit code adds to 128: the
  // signal's number (kSessionEnd on Windows); the first request's reason is
  // kept.
  void Request(int reason);
  bool Requested() const { return count_.load() > 0; }
  // The first request's reason; 0 before any.
  int Reason() const { return reason_.load(); }
  // How many requests came so far.
  std::uint32_t Count() const { return count_.load(); }
  // Waits up to ms of real time for a request; true when there is one.
  bool WaitFor(std::chrono::milliseconds ms) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable requested_;
  std::atomic<std::uint32_t> count_{0};
  std::atomic<int> reason_{0};
};

// The reason of a request made by the end of the Windows session: the
// number of the hang-up signal, which ends a Linux session's programs.
inline constexpr int kSessionEnd = 1;

// The exit code of a run that a request stopped: 128 plus the reason, the
// shell's convention for a program ended by a signal.
inline constexpr int ExitCodeOfStop(int reason) { return 128 + reason; }

}  // namespace qj
