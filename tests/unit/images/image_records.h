#pragma once

// Reads image bytes the plain way, independently of the product's validator
// and generator, so tests can check both against it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qj::test {

struct ParsedRecord {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
};

struct ParsedImage {
  std::vector<ParsedRecord> records;
  std::uint32_t storedSum = 0;
  std::uint32_t computedSum = 0;
};

inline std::uint32_t ReadBigEndian(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// The records and sums of a well-formed image; nullopt for anything else.
inline std::optional<ParsedImage> ParseImage(std::span<const std::uint8_t> bytes) {
  ParsedImage image;
  std::size_t at = 0;
  while (at < bytes.size() && bytes[at] == 'P') {
    if (bytes.size() - at < 9) return std::nullopt;
    ParsedRecord record;
    record.address = ReadBigEndian(bytes, at + 1);
    const std::uint32_t count = ReadBigEndian(bytes, at + 5);
    if (count == 0 || bytes.size() - at - 9 < count) return std::nullopt;
    for (std::size_t i = at + 1; i < at + 9 + count; ++i) image.computedSum += bytes[i];
    record.data.assign(bytes.begin() + at + 9, bytes.begin() + at + 9 + count);
    image.records.push_back(std::move(record));
    at += 9 + count;
  }
  if (bytes.size() - at != 6 || bytes[at] != 'S' || bytes[at + 5] != 'E') return std::nullopt;
  image.storedSum = ReadBigEndian(bytes, at + 1);
  return image;
}

// A memory area after the records were written into it: erased bytes are
// 0xFF. False when a record falls outside the area.
inline bool WriteArea(const ParsedImage& image, std::uint32_t areaStart, std::vector<std::uint8_t>& area) {
  for (const ParsedRecord& record : image.records) {
    if (record.address < areaStart || record.address - areaStart > area.size() ||
        area.size() - (record.address - areaStart) < record.data.size()) {
      return false;
    }
    std::copy(record.data.begin(), record.data.end(), area.begin() + (record.address - areaStart));
  }
  return true;
}

// The printer's area checksum: the sum of the big-endian 16-bit words,
// written as four upper-case hexadecimal digits.
inline std::string AreaChecksumText(const std::vector<std::uint8_t>& area) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i + 1 < area.size(); i += 2) sum += area[i] * 256u + area[i + 1];
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(sum % 65536));
  return text;
}

}  // namespace qj::test
