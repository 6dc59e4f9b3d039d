/*
 * Picks the interface setting whose bulk endpoints will carry the printer's traffic. Each setting
 * is first reduced to a pair of endpoints, and one that lacks either direction drops out whatever
 * its class.
 */
#include "printer/usb_interface_choice.h"

namespace qj {

namespace {

constexpr std::uint8_t kTransferTypeMask = 0x03;
constexpr std::uint8_t kTransferTypeBulk = 0x02;
constexpr std::uint8_t kDirectionIn = 0x80;

std::optional<BulkPipes> BulkPipesOf(const UsbAltSettingInfo& setting) {
  std::optional<std::uint8_t> out;
  std::optional<std::uint8_t> in;
  for (const UsbEndpointInfo& endpoint : setting.endpoints) {
    if ((endpoint.attributes & kTransferTypeMask) != kTransferTypeBulk) continue;
    // Address 0x81 has bit 7 set and counts as IN, 0x01 as OUT; the address is kept whole,
    // direction bit included.
    if ((endpoint.address & kDirectionIn) != 0) {
      if (!in) in = endpoint.address;
    } else if (!out) {
      out = endpoint.address;
    }
  }
  if (!out || !in) return std::nullopt;
  return BulkPipes{setting.interfaceNumber, setting.alternateSetting, *out, *in};
}

}  // namespace

std::optional<BulkPipes> ChooseBulkPipes(std::span<const UsbAltSettingInfo> settings) {
  std::optional<BulkPipes> first;
  for (const UsbAltSettingInfo& setting : settings) {
    const auto pipes = BulkPipesOf(setting);
    if (!pipes) continue;
    // Returning here lets a printer-class setting beat an earlier one held in first: classes 255,
    // 7 give the second.
    if (setting.interfaceClass == kUsbClassPrinter) return pipes;
    if (!first) first = pipes;
  }
  return first;
}

}  // namespace qj
