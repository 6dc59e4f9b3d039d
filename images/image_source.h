#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qj {

// One image as the program carries it: its bytes as constant data and the
// figures that come with it.
struct ImageSource {
  std::string_view label;                // "DATA1(M)"
  std::span<const std::uint8_t> data;    // the whole image
  std::uint16_t kind = 0;                // the number in the transfer commands
  std::string_view expectedVersion;      // what the printer must report afterwards
  std::string_view expectedChecksum;     // four upper-case hexadecimal digits
  std::uint32_t transferTime = 0;        // tenths of a second
};

}  // namespace qj
