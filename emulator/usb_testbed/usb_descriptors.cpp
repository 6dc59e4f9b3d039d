/*
 * Answers control requests from a device's UsbIdentity alone, keeping no state between requests.
 * ParseSetup decodes the setup bytes, and AnswerControl picks the reply, building descriptors
 * afresh and cutting them to the length the host asked for. BuildDescriptors joins the same device
 * and configuration bytes into one block, so both routes describe the same device. An empty
 * optional means there is no answer, while an empty vector is a success without data.
 */
#include "emulator/usb_testbed/usb_descriptors.h"

#include <algorithm>

namespace qjemu {

namespace {

constexpr std::uint8_t kDescriptorDevice = 1;
constexpr std::uint8_t kDescriptorConfig = 2;
constexpr std::uint8_t kDescriptorString = 3;
constexpr std::uint8_t kDescriptorInterface = 4;
constexpr std::uint8_t kDescriptorEndpoint = 5;

constexpr std::uint8_t kRequestGetStatus = 0;
constexpr std::uint8_t kRequestGetDescriptor = 6;
constexpr std::uint8_t kRequestGetConfiguration = 8;
constexpr std::uint8_t kRequestSetConfiguration = 9;
constexpr std::uint8_t kRequestSetInterface = 11;

// The descriptor's length field is one byte: 126 characters give 2 + 2 * 126 = 254, while 127
// would give 256 and wrap to 0.
constexpr std::size_t kMaxStringCharacters = 126;

// USB sends words low byte first, so 0x0200 goes out as 00 02.
void PutWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Bit 7 of the address marks an IN endpoint. The low two bits of the attributes give the transfer
// type: 2 is bulk, 3 is interrupt.
void PutEndpoint(std::vector<std::uint8_t>& out, std::uint8_t address, std::uint8_t attributes,
                 std::uint16_t maxPacket, std::uint8_t interval) {
  out.insert(out.end(), {7, kDescriptorEndpoint, address, attributes});
  PutWord(out, maxPacket);
  out.push_back(interval);
}

std::vector<std::uint8_t> DeviceDescriptor(const UsbIdentity& identity) {
  constexpr std::uint8_t kDeviceLength = 18;
  std::vector<std::uint8_t> out;
  out.reserve(kDeviceLength);  // sized first, as the configuration below
  out.insert(out.end(), {kDeviceLength, kDescriptorDevice});
  PutWord(out, 0x0200);                    // USB 2.0
  out.insert(out.end(), {0, 0, 0, 64});    // class per interface; EP0 packet size
  PutWord(out, identity.vendorId);
  PutWord(out, identity.productId);
  PutWord(out, identity.bcdDevice);
  // Index 0 tells the host that there is no such string. This matches StringDescriptor, which
  // returns nothing for an empty text.
  out.push_back(identity.manufacturer.empty() ? 0 : kManufacturerIndex);
  out.push_back(identity.product.empty() ? 0 : kProductIndex);
  out.push_back(identity.serial.empty() ? 0 : kSerialIndex);
  out.push_back(1);  // one configuration
  return out;
}

std::vector<std::uint8_t> ConfigDescriptor(const UsbIdentity& identity) {
  constexpr std::size_t kConfigLength = 9;
  constexpr std::size_t kInterfaceLength = 9;
  constexpr std::size_t kEndpointLength = 7;
  const std::size_t endpoints = identity.printer ? 2 : 1;
  // Covers the interface and endpoint descriptors too: 9 + 9 + 2 * 7 = 32 bytes for a printer, 25
  // otherwise. It must equal the bytes appended below, because the host uses it to size its full
  // read.
  const auto total = static_cast<std::uint16_t>(kConfigLength + kInterfaceLength + endpoints * kEndpointLength);
  // The whole descriptor is sized before the first byte goes in, so no
  // append reallocates.
  std::vector<std::uint8_t> out;
  out.reserve(total);
  out.insert(out.end(), {9, kDescriptorConfig});
  PutWord(out, total);
  // The power field counts in units of 2 mA, hence 50. The configuration value 1 is the one that
  // AnswerControl reports and accepts.
  out.insert(out.end(), {1, 1, 0, 0xC0, 50});  // one interface, value 1, self-powered, 100 mA
  if (identity.printer) {
    // Printer class, printer subclass, bidirectional protocol.
    out.insert(out.end(), {9, kDescriptorInterface, kPrinterInterface, 0, 2, 7, 1, 2, 0});
    PutEndpoint(out, kPrinterOutEndpoint, 0x02, kMaxPacketSize, 0);
    PutEndpoint(out, kPrinterInEndpoint, 0x02, kMaxPacketSize, 0);
  } else {
    // A vendor-specific interface with a single interrupt IN endpoint of 8-byte packets.
    out.insert(out.end(), {9, kDescriptorInterface, 0, 0, 1, 0xFF, 0, 0, 0});
    PutEndpoint(out, 0x81, 0x03, 8, 10);
  }
  return out;
}

// A host often reads just the first 9 bytes of a configuration to learn its total length, then
// asks again. The length fields inside keep their full values after a cut, and a longer request is
// not padded.
std::vector<std::uint8_t> CutTo(std::vector<std::uint8_t> bytes, std::uint16_t length) {
  if (bytes.size() > length) bytes.resize(length);
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> BuildDescriptors(const UsbIdentity& identity) {
  std::vector<std::uint8_t> out = DeviceDescriptor(identity);
  const std::vector<std::uint8_t> config = ConfigDescriptor(identity);
  out.insert(out.end(), config.begin(), config.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> StringDescriptor(const UsbIdentity& identity,
                                                          std::uint8_t index) {
  // String index 0 holds the list of supported language ids instead of text.
  if (index == 0) {
    return std::vector<std::uint8_t>{4, kDescriptorString, kLangIdEnglishUs & 0xFF,
                                     kLangIdEnglishUs >> 8};
  }
  const std::string* text = nullptr;
  if (index == kManufacturerIndex) text = &identity.manufacturer;
  if (index == kProductIndex) text = &identity.product;
  if (index == kSerialIndex) text = &identity.serial;
  if (text == nullptr || text->empty()) return std::nullopt;
  const std::size_t n = std::min(text->size(), kMaxStringCharacters);
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(2 + 2 * n), kDescriptorString};
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>((*text)[i]);
    // Characters go out as UTF-16 with the low byte first. The text is taken byte by byte, so a
    // two-byte UTF-8 character becomes two question marks.
    out.push_back(c < 0x80 ? c : '?');
    out.push_back(0);
  }
  return out;
}

std::optional<SetupPacket> ParseSetup(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return std::nullopt;
  // The bytes 80 06 00 01 00 00 12 00 decode to request 6 with value 0x0100, index 0 and length
  // 18. Bytes after the eighth are ignored.
  const auto word = [&](std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
  };
  return SetupPacket{bytes[0], bytes[1], word(2), word(4), word(6)};
}

std::optional<std::vector<std::uint8_t>> AnswerControl(const UsbIdentity& identity,
                                                       const SetupPacket& setup) {
  const bool deviceToHost = (setup.requestType & 0x80) != 0;
  const std::uint8_t type = setup.requestType & 0x60;  // standard requests only
  const std::uint8_t recipient = setup.requestType & 0x1F;
  if (type != 0) return std::nullopt;
  if (deviceToHost) {
    switch (setup.request) {
      case kRequestGetDescriptor: {
        // The high byte selects the descriptor type and the low byte its index, so 0x0302 asks for
        // string 2.
        const auto kind = static_cast<std::uint8_t>(setup.value >> 8);
        const auto index = static_cast<std::uint8_t>(setup.value & 0xFF);
        if (recipient != 0) return std::nullopt;
        if (kind == kDescriptorDevice && index == 0) return CutTo(DeviceDescriptor(identity), setup.length);
        if (kind == kDescriptorConfig && index == 0) return CutTo(ConfigDescriptor(identity), setup.length);
        if (kind == kDescriptorString) {
          auto text = StringDescriptor(identity, index);
          if (!text) return std::nullopt;
          return CutTo(std::move(*text), setup.length);
        }
        return std::nullopt;
      }
      case kRequestGetConfiguration:
        if (recipient != 0) return std::nullopt;
        // Reports configuration 1 even before the host has set one, since no state is kept.
        return CutTo({1}, setup.length);
      case kRequestGetStatus:
        // Bit 0 of a device's status means self-powered and has to agree with the 0xC0 attributes
        // in the configuration descriptor. Other recipients get two zero bytes.
        return CutTo({recipient == 0 ? std::uint8_t{1} : std::uint8_t{0}, 0}, setup.length);
      default:
        return std::nullopt;
    }
  }
  // Only configuration 1 exists, so any other value, including 0 to unconfigure, gets no answer.
  if (setup.request == kRequestSetConfiguration && recipient == 0 && setup.value == 1) {
    return std::vector<std::uint8_t>{};
  }
  // Likewise, only alternate setting 0 of interface 0 can be selected.
  if (setup.request == kRequestSetInterface && recipient == 1 && setup.value == 0 && setup.index == 0) {
    return std::vector<std::uint8_t>{};
  }
  return std::nullopt;
}

}  // namespace qjemu
