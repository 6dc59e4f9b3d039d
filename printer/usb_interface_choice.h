#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qj {

// A plain description of a device's active configuration, as far as the
// choice of the printer's pipes needs it: one entry per interface and
// alternate setting, in descriptor order.
struct UsbEndpointInfo {
  std::uint8_t address = 0;     // bEndpointAddress; bit 7 set for IN
  std::uint8_t attributes = 0;  // bmAttributes; bits 0-1 the transfer type
};

struct UsbAltSettingInfo {
  std::uint8_t interfaceNumber = 0;
  std::uint8_t alternateSetting = 0;
  std::uint8_t interfaceClass = 0;
  std::vector<UsbEndpointInfo> endpoints;
};

inline constexpr std::uint8_t kUsbClassPrinter = 7;

// The interface that carries the two pipes: "PIPE01" is outEndpoint (bulk
// OUT), "PIPE02" is inEndpoint (bulk IN).
struct BulkPipes {
  std::uint8_t interfaceNumber = 0;
  std::uint8_t alternateSetting = 0;
  std::uint8_t outEndpoint = 0;
  std::uint8_t inEndpoint = 0;

  friend bool operator==(const BulkPipes&, const BulkPipes&) = default;
};

// The first interface setting with both a bulk OUT and a bulk IN endpoint,
// taking the first of each; among several such settings the first of the
// printer class wins. Nothing when no setting has both.
std::optional<BulkPipes> ChooseBulkPipes(std::span<const UsbAltSettingInfo> settings);

}  // namespace qj
