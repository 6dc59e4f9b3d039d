#include "printer/usb_device_naming.h"

#include <cstdio>

#include "platform/usb_library.h"

namespace qj {

std::string BuildIdentificationText(std::uint16_t vendorId, std::uint16_t productId,
                                    std::string_view suffix) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "USB\\VID_%04X&PID_%04X\\", vendorId, productId);
  std::string text(prefix);
  for (const char c : suffix) {
    if (text.size() >= kUsbInfoBufferSize - 1) break;
    const auto u = static_cast<unsigned char>(c);
    text.push_back(u >= 0x20 && u < 0x7F ? c : '?');
  }
  return text;
}

std::string BuildPortPath(std::uint8_t bus, std::span<const std::uint8_t> ports) {
  std::string path = std::to_string(bus);
  char separator = '-';
  for (const std::uint8_t port : ports) {
    path.push_back(separator);
    path += std::to_string(port);
    separator = '.';
  }
  return path;
}

std::string BuildDeviceName(std::uint8_t bus, std::span<const std::uint8_t> ports) {
  return "usb:" + BuildPortPath(bus, ports);
}

}  // namespace qj
