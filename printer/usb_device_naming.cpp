#include "printer/usb_device_naming.h"

#include <algorithm>
#include <vector>

#include "platform/formatted_text.h"
#include "platform/outside_text.h"
#include "platform/usb_library.h"

namespace qj {

std::string BuildIdentificationText(std::uint16_t vendorId, std::uint16_t productId,
                                    std::string_view suffix) {
  std::string text = FormatText("USB\\VID_%04X&PID_%04X\\", unsigned{vendorId}, unsigned{productId});
  const std::size_t room = kUsbInfoBufferSize - 1 > text.size() ? kUsbInfoBufferSize - 1 - text.size() : 0;
  return text + ReplaceControls(suffix.substr(0, room), '?', true);
}

std::string BuildPortPath(std::uint8_t bus, std::span<const std::uint8_t> ports) {
  std::string path = std::to_string(bus);
  // Only the first port follows a dash: bus 3 with ports 1 and 4 gives "3-1.4".
  char separator = '-';
  for (const std::uint8_t port : ports) {
    path.push_back(separator);
    path += std::to_string(port);
    separator = '.';
  }
  return path;
}

std::string BuildDeviceName(std::uint8_t bus, std::span<const std::uint8_t> ports) {
  return DeviceNameOfPortPath(BuildPortPath(bus, ports));
}

std::string DeviceNameOfPortPath(std::string_view portPath) {
  std::string name(kDeviceNamePrefix);
  name += portPath;
  return name;
}

std::string_view PortPathOfDeviceName(std::string_view deviceName) {
  if (deviceName.starts_with(kDeviceNamePrefix)) deviceName.remove_prefix(kDeviceNamePrefix.size());
  return deviceName;
}

namespace {

// The numbers of a port path in order: the bus, then each port. A part
// without digits counts as 0.
std::vector<unsigned long> PortNumbers(std::string_view path) {
  std::vector<unsigned long> numbers;
  unsigned long value = 0;
  for (char c : path) {
    if (c >= '0' && c <= '9') {
      // The cap keeps a long run of digits from overflowing; numbers above it compare as equal
      // here.
      value = std::min<unsigned long>(value * 10 + static_cast<unsigned long>(c - '0'), 1000000);
    } else {
      numbers.push_back(value);
      value = 0;
    }
  }
  numbers.push_back(value);
  return numbers;
}

}  // namespace

bool PortPathLess(std::string_view a, std::string_view b) {
  const auto left = PortNumbers(a);
  const auto right = PortNumbers(b);
  if (left != right) return left < right;
  // Paths with equal numbers, such as "1-2" and "1-02", are ordered by their text, so different
  // paths never count as equivalent.
  return a < b;
}

}  // namespace qj
