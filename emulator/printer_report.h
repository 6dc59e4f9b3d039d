#pragma once

#include <optional>
#include <string>

#include "emulator/printer_model.h"

namespace qjemu {

// A printer's end state as "key=value" lines, one fact a line, each key
// beginning with prefix ("printer1"):
//   printer1.serial=QJ417-0001
//   printer1.mode=normal
//   printer1.DATA1(M).version=316F83
//   printer1.DATA1(M).checksum=2878
//   printer1.command.1=wake-up            (every command received, in order)
//   printer1.images=DATA1(M):accepted DATA2(T):accepted DATA3(F):accepted
//   printer1.violations=0
// and, for a printer with a state file (stateSaved set), whether it was
// loaded at the start and saved at the end. Texts from the printer's memory
// show bytes outside printable ASCII as \xHH. Both transports of the emulator
// (qj417-emu and the emulated QJUsbPuIf.dll) report printers this way.
std::string FormatPrinterReport(const std::string& prefix, const PrinterModel& printer,
                                std::optional<bool> stateSaved);

// A short name of an image's fate: "accepted", "bad-sum", ...
const char* ImageOutcomeName(ImageOutcome outcome);

}  // namespace qjemu
