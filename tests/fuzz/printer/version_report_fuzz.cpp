// The version report is the printer's reply: whatever comes back, the record
// is either filled from a checked report, left all zero (wrong header) or left
// as it was (wrong length).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "printer/printer_port.h"
#include "tests/support/scripted_usb.h"
#include "tests/support/virtual_clock.h"

// Plays the input as the single reply of a scripted device, then checks the return value,
// lastError and the record together for each outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qj::VirtualClock clock;
  qj::test::ScriptedUsb usb(&clock);
  usb.devices.push_back({"USB\\VID_1209&PID_0417\\F", "usb:1-1"});
  qj::PrinterPort port(usb, clock, 0x1209, 0x0417);
  if (port.EnumeratePrinters() != 1 || !port.OpenPrinter(0)) std::abort();
  usb.AddRead(qj::test::Bytes(data, data + size));

  qj::VersionReport report;
  // A non-zero fill lets the checks below tell a record left untouched from one that was cleared.
  std::memset(&report, 0x5A, sizeof report);
  qj::VersionReport before;
  std::memcpy(&before, &report, sizeof report);
  const bool ok = port.ReadVersionReport(report);
  const qj::VersionReport zero{};

  // This must come before any indexing of data: the checks below read up to data[45], so they rely
  // on the exact report size.
  if (size != qj::kVersionReportSize) {
    if (ok || port.lastError() != qj::kPortTransferFailed) std::abort();
    if (std::memcmp(&report, &before, sizeof report) != 0) std::abort();
    return 0;
  }
  const bool header = data[0] == 0x23 && data[1] == 0x2E && data[2] == 0x00;
  // A wrong header gives false with lastError still 0, because the transfer itself succeeded; only
  // a wrong length sets an error.
  if (ok != header || port.lastError() != 0) std::abort();
  if (!ok) {
    if (std::memcmp(&report, &zero, sizeof report) != 0) std::abort();
    return 0;
  }
  // Version texts are copied without their terminator, so the bytes after the 6 or 3 characters
  // must be zero.
  if (std::memcmp(report.data1Version, data + 6, 6) != 0 || report.data1Version[6] != 0 ||
      report.data1Version[7] != 0 || std::memcmp(report.data2Version, data + 12, 6) != 0 ||
      report.data2Version[6] != 0 || report.data2Version[7] != 0 ||
      std::memcmp(report.data3Version, data + 30, 3) != 0 || report.data3Version[3] != 0) {
    std::abort();
  }
  // Checksums are two bytes, high byte first: 0x12 0x34 must read as 0x1234.
  if (report.data1Checksum != static_cast<std::uint32_t>(data[36] << 8 | data[37]) ||
      report.data2Checksum != static_cast<std::uint32_t>(data[38] << 8 | data[39]) ||
      report.data3Checksum != static_cast<std::uint32_t>(data[44] << 8 | data[45])) {
    std::abort();
  }
  return 0;
}
