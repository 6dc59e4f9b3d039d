#pragma once

#include <cstdint>

namespace qj {

// The local date and time with milliseconds, as the log stamps it.
struct LocalTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;   // 1-12
  std::uint16_t day = 0;     // 1-31
  std::uint16_t hour = 0;    // 0-23
  std::uint16_t minute = 0;  // 0-59
  std::uint16_t second = 0;  // 0-59
  std::uint16_t milliseconds = 0;
};

LocalTime CurrentLocalTime();

}  // namespace qj
