#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qjemu {

// Who a device on the emulated bus says it is: the texts and identifiers of
// its descriptors. A printer has one interface of the printer class with a
// bulk OUT and a bulk IN endpoint; any other device has one vendor-specific
// interface with an interrupt IN endpoint only, so nothing mistakes it for a
// printer.
struct UsbIdentity {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t bcdDevice = 0x0100;
  std::string manufacturer;
  std::string product;
  std::string serial;  // empty: the device has no serial string
  bool printer = true;
};

inline constexpr std::uint8_t kPrinterOutEndpoint = 0x01;
inline constexpr std::uint8_t kPrinterInEndpoint = 0x82;
inline constexpr std::uint8_t kPrinterInterface = 0;
inline constexpr std::uint16_t kMaxPacketSize = 512;

// String descriptor indexes.
inline constexpr std::uint8_t kManufacturerIndex = 1;
inline constexpr std::uint8_t kProductIndex = 2;
inline constexpr std::uint8_t kSerialIndex = 3;
inline constexpr std::uint16_t kLangIdEnglishUs = 0x0409;

// The device descriptor followed by the whole configuration descriptor, in
// bus byte order: the contents of the device's sysfs "descriptors" file.
std::vector<std::uint8_t> BuildDescriptors(const UsbIdentity& identity);

// A string descriptor: index 0 gives the language list, the others their
// text as UTF-16LE (bytes above 0x7F become '?'; at most 126 characters, the
// most a descriptor holds). Nothing for an index the device does not have.
std::optional<std::vector<std::uint8_t>> StringDescriptor(const UsbIdentity& identity,
                                                          std::uint8_t index);

// The 8-byte setup packet of a control transfer.
struct SetupPacket {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
};

// Reads a setup packet from the start of a control transfer's buffer;
// nothing when fewer than 8 bytes are given.
std::optional<SetupPacket> ParseSetup(std::span<const std::uint8_t> bytes);

// The device's answer to a standard control request: the data stage (cut to
// the length asked for), or nothing when the device stalls the request.
// Answered: GET_DESCRIPTOR of the device, configuration and strings;
// GET_CONFIGURATION; GET_STATUS; SET_CONFIGURATION and SET_INTERFACE of the
// one setting (no data).
std::optional<std::vector<std::uint8_t>> AnswerControl(const UsbIdentity& identity,
                                                       const SetupPacket& setup);

}  // namespace qjemu
