#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace qj {

// The version and checksum texts of the three images, in image order, as a
// version check read them from a printer (or as the tool carries them).
struct ReportedTexts {
  static constexpr std::size_t kImages = 3;
  std::array<std::string, kImages> versions;
  std::array<std::string, kImages> checksums;

  friend bool operator==(const ReportedTexts&, const ReportedTexts&) = default;
};

// Which of the two version checks read a printer's texts.
enum class VersionCheck { kBefore, kAfter };

}  // namespace qj
