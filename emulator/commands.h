#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qjemu {

// The printer's 4-byte commands, each ESC and three bytes.
enum class Command : std::uint8_t {
  kWakeUp,           // 1B 45 57 55
  kStatusRequest,    // 1B 56 32 K
  kVersionRequest,   // 1B 56 23 00
  kEnterLoaderMode,  // 1B 66 67 00
  kResetLoaderMode,  // 1B 66 72 00
  kPrepareImage,     // 1B 66 65 L
  kStartImage,       // 1B 66 74 L
  kUnknown,          // any other frame
};

inline constexpr std::size_t kFrameSize = 4;
inline constexpr std::uint8_t kEsc = 0x1B;
using Frame = std::array<std::uint8_t, kFrameSize>;

// What a 4-byte frame asks for. The parameter bytes (K, L) are not judged
// here; a command without a parameter must have 00 in its last byte.
Command DecodeCommand(const Frame& frame);

// True when the bytes begin with a frame that DecodeCommand knows.
bool StartsWithKnownCommand(std::span<const std::uint8_t> bytes);

// Short English name for logs and test messages: "wake-up", "status request '0'".
std::string DescribeCommand(const Frame& frame);

}  // namespace qjemu
