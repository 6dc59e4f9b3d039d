#pragma once

#include <cstdint>
#include <vector>

#include "platform/clock.h"

namespace qj {

// Test clock: Sleep advances time at once and is recorded, so a test can
// assert every wait exactly. Advance and Consume move time without counting
// as a sleep of the tool (an emulated printer taking time to answer).
// Single-threaded by design, like the tool itself.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::uint32_t start = 0) : now_(start) {}

  std::uint32_t TickCount() override { return static_cast<std::uint32_t>(now_); }
  void Sleep(std::uint32_t ms) override;
  void Advance(std::uint32_t ms) { now_ += ms; }
  void Consume(std::uint32_t ms) override { Advance(ms); }

  // Total time that passed since construction (not wrapped).
  std::uint64_t Elapsed() const { return now_ - start_; }
  const std::vector<std::uint32_t>& Sleeps() const { return sleeps_; }
  std::uint64_t SleptTotal() const;
  void ClearSleeps() { sleeps_.clear(); }

 private:
  std::uint64_t now_;
  std::uint64_t start_ = now_;
  std::vector<std::uint32_t> sleeps_;
};

}  // namespace qj
