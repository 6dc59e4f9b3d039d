#pragma once

#include <cstdint>
#include <string>

namespace qj {

// What the program's recorder of the USB library's calls (--record) and the
// emulator's replay agree on: a recording is JSON lines whose first line
// names the format by these two values, the program's version and its
// carried images.
inline constexpr int kUsbRecordingVersion = 1;
inline constexpr const char* kUsbRecordingKind = "dlqj417 usb calls";

// One carried image as the first line of a recording names it.
struct RecordedImageInfo {
  std::string label;
  std::uint16_t kind = 0;
  std::string version;
  std::string checksum;
  std::uint32_t size = 0;
  std::string hash;  // BlockHash of the whole image
};

}  // namespace qj
