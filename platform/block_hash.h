#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qj {

// The fingerprint of a block of image data in a USB recording: 64-bit
// FNV-1a as 16 lower-case hexadecimal digits. It tells a changed block from
// the recorded one; it is no protection against a block made to collide.
inline std::string BlockHash(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
  return text;
}

}  // namespace qj
