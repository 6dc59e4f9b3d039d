#include "platform/clock.h"

#include "platform/windows/windows_api.h"

namespace qj {

std::uint32_t MonotonicClock::TickCount() { return GetTickCount(); }

void MonotonicClock::Sleep(std::uint32_t ms) {
  // INFINITE would never return: the longest finite wait is taken instead,
  // then the last millisecond.
  if (ms == INFINITE) {
    ::Sleep(INFINITE - 1);
    ms = 1;
  }
  ::Sleep(ms);
}

}  // namespace qj
