#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/memory_map.h"

namespace qjemu {

inline constexpr std::size_t kStatusBothSize = 256;
inline constexpr std::size_t kStatusOneSize = 192;
inline constexpr std::size_t kVersionReportSize = 48;
inline constexpr std::size_t kSerialSize = 24;
inline constexpr std::uint8_t kBusyMarker = 0x40;
inline constexpr std::uint8_t kSecondBlockMarker = 0x80;

// The six status bytes at the start of a 64-byte status block: bytes 0-1 not
// both zero mean printing, byte 3 not zero is an error code.
using BlockStatus = std::array<std::uint8_t, 6>;
inline constexpr BlockStatus kIdle{};
inline constexpr BlockStatus kPrinting{0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
inline constexpr BlockStatus ErrorStatus(std::uint8_t code) { return {0, 0, 0, code, 0, 0}; }

// What a status report says.
struct StatusContent {
  bool busy = false;
  bool secondBlockInUse = false;
  std::string serial;  // up to 24 characters, zero-padded; more are cut
  BlockStatus firstBlock{};
  BlockStatus secondBlock{};
};

// The status report for kind byte K: 256 bytes for '0' (both blocks), 192
// bytes for '1' (first block) and '2' (second block); empty for any other K.
std::vector<std::uint8_t> BuildStatusReport(std::uint8_t k, const StatusContent& content);

// The 48-byte version report, computed from memory: each area's version
// characters and the 16-bit word sum of the whole area.
std::array<std::uint8_t, kVersionReportSize> BuildVersionReport(const Memory& memory);

}  // namespace qjemu
