#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qj {

// One image line of the image manifest, as its texts stand.
struct ManifestEntry {
  std::string label;
  std::string file;
  std::string kind;
  std::string length;
  std::string version;
  std::string checksum;
  std::string transferTime;
};

// Largest transfer time of one image, in tenths of a second; it keeps the
// whole time base, times 100 ms, inside 32 bits.
inline constexpr std::uint32_t kMaxTransferTime = 1000000;

// The form rules of a manifest line: a label of 1 to 31 printable
// characters, a kind of 0 to 3, a length of at least 6 that fits 32 bits, a
// version of 1 to 6 printable characters, a checksum of exactly four
// upper-case hexadecimal digits, a transfer time of 1 to kMaxTransferTime.
// Texts hold no quote or backslash, as they become program text. Returns
// what is wrong, or an empty text.
std::string CheckManifestEntryForm(const ManifestEntry& entry);

// Checks the image bytes against the entry: the length and the record
// structure with its sum. Returns what is wrong, or an empty text.
std::string CheckImageAgainstEntry(const ManifestEntry& entry, std::string_view bytes);

}  // namespace qj
