/*
 * Reads CLOCK_MONOTONIC as wrapping 32-bit milliseconds and sleeps with nanosleep.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace qj {

std::uint32_t MonotonicClock::TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

void MonotonicClock::Sleep(std::uint32_t ms) {
  // 1500 ms becomes 1 s and 500000000 ns, since nanosleep refuses a tv_nsec of a whole second or
  // more.
  timespec left{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
  // A signal must not cut a mandated wait short.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace qj
