#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qjemu {

// One data area of the printer's memory: the place an image of one kind is
// written to. The version text of the image lies at start + kVersionOffset.
struct Area {
  int kind;            // number in the prepare and start commands
  std::uint8_t letter; // letter in the prepare and start commands
  const char* label;
  std::uint32_t start;
  std::uint32_t size;
  // Which of the six version characters the version report carries.
  std::uint32_t reportedFirst;
  std::uint32_t reportedCount;

  std::uint32_t end() const { return start + size; }
  bool Holds(std::uint32_t address) const { return address >= start && address - start < size; }
};

inline constexpr std::uint32_t kVersionOffset = 0x100;
inline constexpr std::uint32_t kVersionLength = 6;
inline constexpr std::uint8_t kErased = 0xFF;

inline constexpr std::array<Area, 3> kAreas = {{
    {0, 'p', "DATA1(M)", 0x020000, 0x0A0000, 0, 6},
    {1, 't', "DATA2(T)", 0x0F0000, 0x040000, 0, 6},
    {3, 'f', "DATA3(F)", 0x170000, 0x040000, 3, 3},
}};

// Index into kAreas of the area of a kind or a command letter, or -1: kind 2
// (letter 'c') and every other value have no area in this printer.
int AreaIndexOfKind(int kind);
int AreaIndexOfLetter(std::uint8_t letter);

// 16-bit sum, modulo 65536, of the big-endian 16-bit words of the bytes
// (an odd last byte counts as the high byte of a word).
std::uint16_t WordSum(std::span<const std::uint8_t> bytes);

// The printer's data memory: the three areas, each erased (0xFF) until an
// image is written into it. Nothing here is shared between printers.
class Memory {
 public:
  Memory();

  std::span<std::uint8_t> AreaBytes(std::size_t index) { return areas_[index]; }
  std::span<const std::uint8_t> AreaBytes(std::size_t index) const { return areas_[index]; }
  void Erase(std::size_t index);

  // Bytes at an address of one area; false (and nothing done) when the range
  // is empty or does not lie within one area.
  bool Read(std::uint32_t address, std::span<std::uint8_t> out) const;
  bool Write(std::uint32_t address, std::span<const std::uint8_t> bytes);

  // The version characters the report carries for an area, raw (3 or 6 bytes
  // as they lie in memory, 0xFF where nothing was written).
  std::string ReportedVersion(std::size_t index) const;
  std::uint16_t Checksum(std::size_t index) const { return WordSum(areas_[index]); }

  // Writes an image's six-character version text at its place: a shorter
  // text is padded with zero bytes, a longer one cut; an empty text writes
  // nothing, leaving the place erased.
  void PutVersionText(std::size_t index, const std::string& text);

  friend bool operator==(const Memory&, const Memory&) = default;

 private:
  std::array<std::vector<std::uint8_t>, kAreas.size()> areas_;
};

}  // namespace qjemu
