/*
 * Checks a manifest entry in two stages, each returning the first problem found as text, or an
 * empty text. The form check looks only at the entry's own strings. The image check then compares
 * the file's bytes with the stated length and passes them to ValidateImage; it relies on the form
 * check having accepted the entry.
 */
#include "images/manifest_entry.h"

#include <optional>

#include "images/validate_image.h"

namespace qj {
namespace {

bool IsPlainText(std::string_view text, std::size_t maxLength) {
  if (text.empty() || text.size() > maxLength) return false;
  for (char c : text) {
    // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
    // 0x7E).
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

// A decimal number of at most ten digits, no sign.
std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
  // Ten digits reach at most 9,999,999,999, so the 64-bit value cannot wrap and callers can
  // compare it with UINT32_MAX.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Empty text passes, so the caller checks the size itself.
bool IsUpperHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

std::string CheckManifestEntryForm(const ManifestEntry& entry) {
  if (!IsPlainText(entry.label, 31)) {
    return "label \"" + entry.label + "\" is not 1 to 31 printable characters without quotes or backslashes";
  }
  const auto kind = ParseDecimal(entry.kind);
  if (!kind || *kind > 3) return "kind \"" + entry.kind + "\" is not one of 0, 1, 2, 3";
  const auto length = ParseDecimal(entry.length);
  // Six bytes is the shortest image ValidateImage can accept: "S", four sum bytes and "E".
  if (!length || *length < 6 || *length > UINT32_MAX) {
    return "length \"" + entry.length + "\" is not a number from 6 to 4294967295";
  }
  if (!IsPlainText(entry.version, 6)) {
    return "expected version \"" + entry.version +
           "\" is not 1 to 6 printable characters without quotes or backslashes";
  }
  if (entry.checksum.size() != 4 || !IsUpperHex(entry.checksum)) {
    return "expected checksum \"" + entry.checksum + "\" is not exactly four upper-case hexadecimal digits";
  }
  const auto time = ParseDecimal(entry.transferTime);
  if (!time || *time == 0 || *time > kMaxTransferTime) {
    return "transfer time \"" + entry.transferTime + "\" is not a number from 1 to " +
           std::to_string(kMaxTransferTime);
  }
  return {};
}

std::string CheckImageAgainstEntry(const ManifestEntry& entry, std::string_view bytes) {
  // An unparsable length counts as 0 and so matches only empty bytes, which ValidateImage refuses.
  if (bytes.size() != ParseDecimal(entry.length).value_or(0)) {
    return "file " + entry.file + " holds " + std::to_string(bytes.size()) + " bytes, the manifest says " +
           entry.length;
  }
  // The form check caps the length at 4294967295, so after the match above this cast loses
  // nothing.
  if (ValidateImage(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    static_cast<std::uint32_t>(bytes.size())) == 0) {
    return "file " + entry.file + " is not a valid image (record structure or end record sum)";
  }
  return {};
}

}  // namespace qj
