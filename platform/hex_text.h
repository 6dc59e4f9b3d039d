#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qj {

// Bytes as lower-case hexadecimal digits, two a byte, no separator: how the
// run's report and the USB recordings carry bytes from outside as they came.
inline std::string LowerHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace qj
