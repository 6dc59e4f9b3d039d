/*
 * Advances virtual time by each recorded sleep and sums the sleeps in 64 bits.
 */
#include "tests/support/virtual_clock.h"

#include <numeric>

namespace qj {

void VirtualClock::Sleep(std::uint32_t ms) {
  sleeps_.push_back(ms);
  now_ += ms;
}

std::uint64_t VirtualClock::SleptTotal() const {
  return std::accumulate(sleeps_.begin(), sleeps_.end(), std::uint64_t{0});
}

}  // namespace qj
