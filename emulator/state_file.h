#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "emulator/memory_map.h"

namespace qjemu {

// The state file keeps a printer's memory across runs. Layout, numbers
// big-endian:
//   "QJ417MEM"                       8 bytes
//   format version = 1               2 bytes
//   area count = 3                   2 bytes
//   per area, in the order DATA1(M), DATA2(T), DATA3(F):
//     letter ('p', 't', 'f')         1 byte
//     start address                  4 bytes
//     size                           4 bytes
//     the area's bytes               size bytes
//   CRC-32 (IEEE, as zlib computes it) of every byte before it   4 bytes
// A file is taken only when every field matches this printer's memory map
// and the length and CRC are exact; anything else is rejected whole.

enum class StateFileStatus : std::uint8_t {
  kNone,      // no state file configured
  kAbsent,    // configured, not there: the printer started new
  kLoaded,
  kRejected,  // there but damaged or of another layout: the printer started new
};

std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> EncodeState(const Memory& memory);
// Fills memory only when the bytes are a complete, intact state.
bool DecodeState(std::span<const std::uint8_t> bytes, Memory& memory);

// Reads at most the size of a valid state, so a huge file costs nothing.
StateFileStatus LoadStateFile(const std::string& path, Memory& memory);
// Writes a temporary file beside the target and renames it over the target,
// so a crash leaves the old state or the new one, never half of one.
bool SaveStateFile(const std::string& path, const Memory& memory);

}  // namespace qjemu
