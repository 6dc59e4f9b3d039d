/*
 * Turns a 4-byte frame into the command it asks for, and that command into a short text. The
 * prefix test and the description both go through DecodeCommand, so they agree on which frames are
 * known.
 */
#include "emulator/commands.h"

#include <cstdio>

namespace qjemu {

Command DecodeCommand(const Frame& f) {
  if (f[0] != kEsc) return Command::kUnknown;
  if (f[1] == 'E' && f[2] == 'W' && f[3] == 'U') return Command::kWakeUp;
  if (f[1] == 'V') {
    // The last byte is left to the caller here, as for 'e' and 't' below: 1B 56 32 41 is a status
    // request, but 1B 56 23 41 is unknown.
    if (f[2] == '2') return Command::kStatusRequest;
    if (f[2] == '#' && f[3] == 0) return Command::kVersionRequest;
  }
  if (f[1] == 'f') {
    switch (f[2]) {
      case 'g': return f[3] == 0 ? Command::kEnterLoaderMode : Command::kUnknown;
      case 'r': return f[3] == 0 ? Command::kResetLoaderMode : Command::kUnknown;
      case 'e': return Command::kPrepareImage;
      case 't': return Command::kStartImage;
      default: break;
    }
  }
  return Command::kUnknown;
}

bool StartsWithKnownCommand(std::span<const std::uint8_t> bytes) {
  // Fewer than four bytes never count as a command, even when they begin like one; bytes after the
  // fourth are ignored.
  if (bytes.size() < kFrameSize) return false;
  const Frame frame{bytes[0], bytes[1], bytes[2], bytes[3]};
  return DecodeCommand(frame) != Command::kUnknown;
}

static std::string Parameter(std::uint8_t byte) {
  char text[8];
  // Only printable ASCII goes out as a character: 0x30 gives '0' in quotes, 0x0A gives 0x0A.
  if (byte >= 0x20 && byte < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", static_cast<char>(byte));
  } else {
    std::snprintf(text, sizeof text, "0x%02X", byte);
  }
  return text;
}

std::string DescribeCommand(const Frame& frame) {
  switch (DecodeCommand(frame)) {
    case Command::kWakeUp: return "wake-up";
    case Command::kStatusRequest: return "status request " + Parameter(frame[3]);
    case Command::kVersionRequest: return "version request";
    case Command::kEnterLoaderMode: return "enter loader mode";
    case Command::kResetLoaderMode: return "reset loader mode";
    case Command::kPrepareImage: return "prepare image " + Parameter(frame[3]);
    case Command::kStartImage: return "start image " + Parameter(frame[3]);
    case Command::kUnknown: break;
  }
  char text[32];
  std::snprintf(text, sizeof text, "unknown %02X %02X %02X %02X", frame[0], frame[1], frame[2],
                frame[3]);
  return text;
}

}  // namespace qjemu
