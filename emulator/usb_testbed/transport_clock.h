#pragma once

#include <cstdint>
#include <utility>

#include "platform/clock.h"

namespace qjemu {

// The printers' clock on the emulated bus: real monotonic time, except that
// time a printer spends inside a transfer (a slow link, a stall) is not slept
// on the thread that serves its device. It is owed instead, and the
// transport lets the URB complete that much later. Each device node serves
// its transfers on a thread of its own, so what is owed is kept per thread:
// a transfer takes back exactly what its own printer consumed, however many
// printers move data at the same moment.
class TransportClock final : public qj::Clock {
 public:
  std::uint32_t TickCount() override { return real_.TickCount(); }
  void Sleep(std::uint32_t ms) override { real_.Sleep(ms); }
  void Consume(std::uint32_t ms) override { owed_ += ms; }

  // Time consumed since the last call.
  std::uint64_t TakeOwed() { return std::exchange(owed_, 0); }

 private:
  qj::MonotonicClock real_;
  static inline thread_local std::uint64_t owed_ = 0;
};

}  // namespace qjemu
