/*
 * Records stop requests and wakes the waits they cut short. Request changes count_ under the
 * mutex, so a request cannot slip unnoticed between WaitFor's check and its sleep.
 */
#include "platform/stop_requests.h"

#include "platform/clock.h"

namespace qj {

void StopRequests::Request(int reason) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    int none = 0;
    // Set before count_, so a thread that sees Requested() true also finds the reason.
    reason_.compare_exchange_strong(none, reason);
    ++count_;
  }
  requested_.notify_all();
}

bool StopRequests::WaitFor(std::chrono::milliseconds ms) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return requested_.wait_for(hold, ms, [this] { return Requested(); });
}

bool Clock::SleepUnlessStopped(std::uint32_t ms, const StopRequests& stop) {
  if (stop.Requested()) return false;
  // This version notices a request only after the full sleep; MonotonicClock's wakes early.
  Sleep(ms);
  return !stop.Requested();
}

bool MonotonicClock::SleepUnlessStopped(std::uint32_t ms, const StopRequests& stop) {
  return !stop.WaitFor(std::chrono::milliseconds(ms));
}

}  // namespace qj
