#pragma once

#include <optional>
#include <string>
#include <vector>

#include "emulator/printer_model.h"
#include "emulator/printer_report.h"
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
//   printer1.port=1-1                     (and the port's counters)
// then, for a printer, the lines of FormatPrinterReport:
//   printer1.mode=normal
//   printer1.DATA1(M).version=316F83
//   ...
std::string FormatEndState(const ChildOutcome& outcome, const std::vector<DeviceEnd>& devices);

}  // namespace qjemu
