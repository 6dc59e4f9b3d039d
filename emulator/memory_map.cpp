/*
 * Holds the printer's data areas as separate byte vectors and turns printer addresses into an area
 * index and an offset. Read and Write both go through Place, so a range that crosses an area's end
 * is refused before a byte is copied. The constructor gives each vector its size, and the code
 * here afterwards overwrites bytes in place without resizing.
 */
#include "emulator/memory_map.h"

#include <algorithm>
#include <utility>

namespace qjemu {

int AreaIndexOfKind(int kind) {
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    if (kAreas[i].kind == kind) return static_cast<int>(i);
  }
  return -1;
}

int AreaIndexOfLetter(std::uint8_t letter) {
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    if (kAreas[i].letter == letter) return static_cast<int>(i);
  }
  return -1;
}

// Bytes 01 02 03 give 0x0102 + 0x0300 = 0x0402. A wrap of the 32-bit sum does no harm, since the
// low 16 bits stay right.
std::uint16_t WordSum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += (std::uint32_t{bytes[i]} << 8) | bytes[i + 1];
  if (i < bytes.size()) sum += std::uint32_t{bytes[i]} << 8;
  return static_cast<std::uint16_t>(sum);
}

Memory::Memory() {
  for (std::size_t i = 0; i < kAreas.size(); ++i) areas_[i].assign(kAreas[i].size, kErased);
}

void Memory::Erase(std::size_t index) {
  std::fill(areas_[index].begin(), areas_[index].end(), kErased);
}

// Where [address, address + length) lies: the area index and the offset in
// it, or index -1 when the range is empty or leaves every area.
static std::pair<int, std::uint32_t> Place(std::uint32_t address, std::size_t length) {
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    const Area& area = kAreas[i];
    // Holds comes first so that end() - address cannot wrap. DATA1(M) ends at 0x0C0000: from
    // 0x0BFFFE two bytes fit, three do not.
    if (length > 0 && area.Holds(address) && length <= area.end() - address) {
      return {static_cast<int>(i), address - area.start};
    }
  }
  return {-1, 0};
}

bool Memory::Read(std::uint32_t address, std::span<std::uint8_t> out) const {
  const auto [index, offset] = Place(address, out.size());
  if (index < 0) return false;
  std::copy_n(areas_[index].begin() + offset, out.size(), out.begin());
  return true;
}

bool Memory::Write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  const auto [index, offset] = Place(address, bytes.size());
  if (index < 0) return false;
  std::copy(bytes.begin(), bytes.end(), areas_[index].begin() + offset);
  return true;
}

std::string Memory::ReportedVersion(std::size_t index) const {
  const Area& area = kAreas[index];
  // For DATA3(F) this starts at offset 0x103, so "317B30" is reported as "B30".
  const auto text = AreaBytes(index).subspan(kVersionOffset + area.reportedFirst, area.reportedCount);
  return std::string(text.begin(), text.end());
}

void Memory::PutVersionText(std::size_t index, const std::string& text) {
  if (text.empty()) return;
  std::array<std::uint8_t, kVersionLength> place{};
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), place.size()), place.begin());
  std::copy(place.begin(), place.end(), areas_[index].begin() + kVersionOffset);
}

}  // namespace qjemu
