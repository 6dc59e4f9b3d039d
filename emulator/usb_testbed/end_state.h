#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/printer_model.h"
#include "emulator/printer_report.h"
#include "emulator/usb_testbed/child_process.h"
#include "emulator/usb_testbed/usb_testbed.h"

namespace qjemu {

// A printer as it was when the command stopped (SIGSTOP, SIGTSTP).
struct PrinterAtStop {
  Mode mode = Mode::kNormal;
  std::size_t commands = 0;  // received so far
};

// One device at the end of the run.
struct DeviceEnd {
  const PrinterModel* printer = nullptr;  // null: a device of another kind
  UsbTestbed::PortReport port;
  std::optional<bool> stateSaved;         // set when the printer has a state file
  // Set for a printer with signal settings: the signals it had sent, in order.
  std::optional<std::vector<std::string>> signalsSent;
  std::vector<PrinterAtStop> atStops;     // one per stop of the command, in order
};

// The end state as "key=value" lines, one fact a line, printers numbered from
// 1 in port order (printer1, printer2, ...) and the other devices apart
// (other1, ...):
//   run.exit=0                           (the command's exit code)
//   run.stops=0                          (times the command stopped)
//   printer1.port=1-1                     (and the port's counters)
//   printer1.signals-sent=INT             (with signal settings; "none")
//   printer1.at-stop.1.mode=normal        (per stop: the mode, and the
//   printer1.at-stop.1.commands=14         commands received by then)
// then, for a printer, the lines of FormatPrinterReport:
//   printer1.mode=normal
//   printer1.DATA1(M).version=316F83
//   ...
std::string FormatEndState(const ChildOutcome& outcome, const std::vector<DeviceEnd>& devices,
                           std::uint32_t stops = 0);

}  // namespace qjemu
