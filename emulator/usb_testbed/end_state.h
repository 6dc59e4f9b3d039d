#pragma once

#include <optional>
#include <string>
#include <vector>

#include "emulator/printer_model.h"
#include "emulator/usb_testbed/child_process.h"
#include "emulator/usb_testbed/usb_testbed.h"

namespace qjemu {

// One device at the end of the run.
struct DeviceEnd {
  const PrinterModel* printer = nullptr;  // null: a device of another kind
  UsbTestbed::PortReport port;
  std::optional<bool> stateSaved;         // set when the printer has a state file
};

// The end state as "key=value" lines, one fact a line, printers numbered from
// 1 in port order (printer1, printer2, ...) and the other devices apart
// (other1, ...):
//   run.exit=0                           (the command's exit code)
//   printer1.mode=normal
//   printer1.DATA1(M).version=316F83
//   printer1.DATA1(M).checksum=2878
//   printer1.images=DATA1(M):accepted DATA2(T):accepted DATA3(F):accepted
//   printer1.command.1=wake-up            (every command received, in order)
//   printer1.violations=0
// Texts from the printer's memory show bytes outside printable ASCII as \xHH.
std::string FormatEndState(const ChildOutcome& outcome, const std::vector<DeviceEnd>& devices);

// A short name of an image's fate: "accepted", "bad-sum", ...
const char* ImageOutcomeName(ImageOutcome outcome);

}  // namespace qjemu
