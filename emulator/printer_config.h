#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "emulator/faults.h"
#include "emulator/reports.h"

namespace qjemu {

// The printer model's USB identifiers, from the build's QJ_USB_VENDOR_ID and
// QJ_USB_PRODUCT_ID.
std::uint16_t PrinterVendorId();
std::uint16_t PrinterProductId();

// How the printer behaves; may be changed at any time (PrinterModel::Change).
struct Behaviour {
  // Busy (marker 0x40 in status byte 5) for this long after each wake-up.
  std::uint32_t busyAfterWakeUpMs = 0;
  // Time off the bus after the switch into loader mode and back.
  std::uint32_t reEnumerationMs = 300;
  bool secondBlockInUse = false;
  BlockStatus firstBlock = kIdle;   // kPrinting, ErrorStatus(code) or any bytes
  BlockStatus secondBlock = kIdle;
  // When set, the serial text the status report carries instead of
  // PrinterConfig::serial: up to 24 bytes of any value, zero-padded, as from
  // a printer whose report disagrees with its identity. The identification
  // text on the bus keeps PrinterConfig::serial.
  std::optional<std::string> reportedSerial;
  Faults faults;
};

// Who the printer is and what it starts with; fixed at construction.
struct PrinterConfig {
  std::string serial = "QJ417-0001";  // up to 24 characters
  std::uint16_t vendorId = PrinterVendorId();
  std::uint16_t productId = PrinterProductId();
  // When not empty, the identification text the bus reports instead of
  // USB\VID_xxxx&PID_xxxx\<serial>.
  std::string identification;
  // Version texts written into the erased areas of a new printer, in area
  // order DATA1(M), DATA2(T), DATA3(F); an empty text leaves the place erased.
  std::array<std::string, 3> initialVersions{"316F80", "318D80", "317B30"};
  // Optional state file that keeps the memory across runs; empty for none.
  std::string stateFile;
  // Save the state file after every accepted image and every mode switch.
  bool saveAfterChanges = false;
  Behaviour behaviour;
};

}  // namespace qjemu
