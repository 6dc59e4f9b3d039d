#pragma once

#include <cstdint>

namespace qj {

// Checks the record structure of a firmware image: data records ("P",
// big-endian address, big-endian count N of at least 1, N data bytes) in any
// number, then exactly one end record ("S", big-endian 32-bit sum, "E") whose
// "E" is the last byte. The sum is the wrapping 32-bit sum of every data
// record's bytes except the "P" markers. Returns 1 when the bytes form such an
// image, 0 otherwise (also for a null buffer or a length of 0). Never reads
// outside buffer[0, length).
int ValidateImage(const std::uint8_t* buffer, std::uint32_t length);

}  // namespace qj
