#pragma once

#include <cstdint>
#include <string>

namespace qj::imagegen {

// What one generated image must be: its place in the printer's memory, its
// exact length, the version text it carries and the checksum its area must
// give, with the figures the manifest lists beside it.
struct ImagePlan {
  std::string label;            // "DATA1(M)"
  std::string fileName;         // file name in the image directory
  std::uint16_t kind = 0;       // number in the transfer commands
  std::uint32_t areaStart = 0;  // first address of the memory area, even
  std::uint32_t areaSize = 0;   // bytes in the area, a multiple of 16
  std::string imageVersion;     // six characters written into the data
  std::string expectedVersion;  // what the printer reports for this image
  std::uint16_t areaChecksum = 0;
  std::uint32_t length = 0;        // bytes of the whole image file
  std::uint32_t transferTime = 0;  // tenths of a second
  std::uint64_t seed = 0;          // for the data bytes
};

// Where the version text stands, counted from the area's start.
inline constexpr std::uint32_t kVersionOffset = 0x100;

}  // namespace qj::imagegen
