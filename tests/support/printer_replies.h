#pragma once

// Printer replies built byte by byte for tests, fuzz seeds and benchmarks.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "printer/printer_port.h"
#include "tests/support/scripted_usb.h"

namespace qj::test {

inline constexpr std::uint16_t kTestVendorId = 0x1209;
inline constexpr std::uint16_t kTestProductId = 0x0417;

// The identification text of a device with these identifiers and serial.
inline std::string PrinterIdentification(std::uint16_t vendorId, std::uint16_t productId, std::string_view serial) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "USB\\VID_%04X&PID_%04X\\", vendorId, productId);
  return prefix + std::string(serial);
}

inline std::string PrinterIdentification(std::string_view serial = "QJ0001") {
  return PrinterIdentification(kTestVendorId, kTestProductId, serial);
}

// A printer with the identifiers the updater looks for by default.
inline ScriptedDevice BuiltInPrinter() {
  return {PrinterIdentification(BuiltInVendorId(), BuiltInProductId(), "SCRIPTED"), "scripted:1"};
}

// A 48-byte version report: "#." NUL, the three version texts and the three
// checksums in their places, every byte that is not interpreted set to 0xA5
// so that a copy from the wrong place shows.
inline Bytes VersionReportBytes(std::string_view data1, std::string_view data2, std::string_view data3,
                                std::uint16_t sum1, std::uint16_t sum2, std::uint16_t sum3) {
  Bytes r(48, 0xA5);
  r[0] = 0x23;
  r[1] = 0x2E;
  r[2] = 0x00;
  for (std::size_t i = 0; i < 6; ++i) r[6 + i] = i < data1.size() ? data1[i] : 0;
  for (std::size_t i = 0; i < 6; ++i) r[12 + i] = i < data2.size() ? data2[i] : 0;
  for (std::size_t i = 0; i < 3; ++i) r[30 + i] = i < data3.size() ? data3[i] : 0;
  r[36] = static_cast<std::uint8_t>(sum1 >> 8);
  r[37] = static_cast<std::uint8_t>(sum1);
  r[38] = static_cast<std::uint8_t>(sum2 >> 8);
  r[39] = static_cast<std::uint8_t>(sum2);
  r[44] = static_cast<std::uint8_t>(sum3 >> 8);
  r[45] = static_cast<std::uint8_t>(sum3);
  return r;
}

inline Bytes GoodVersionReport() { return VersionReportBytes("316F83", "2A0B11", "B31", 0x2878, 0x1234, 0xBEEF); }

// The byte at report offset i of a pattern report: distinct enough that a copy
// from the wrong offset shows.
inline std::uint8_t PatternByte(std::size_t i) { return static_cast<std::uint8_t>(i * 7 + 3); }

// A status report answering status kind K ('0', '1' or '2'): E4 56 32 K, then
// pattern bytes, with the busy marker (report byte 5) set or cleared. 256
// bytes for '0', 192 otherwise.
inline Bytes StatusReportBytes(char kindByte, bool busy) {
  Bytes r(kindByte == '0' ? 256 : 192);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = PatternByte(i);
  r[0] = 0xE4;
  r[1] = 0x56;
  r[2] = 0x32;
  r[3] = static_cast<std::uint8_t>(kindByte);
  r[5] = busy ? 0x40 : 0x00;
  return r;
}

}  // namespace qj::test
