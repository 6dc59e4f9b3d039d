#include "printer/printer_condition.h"

namespace qj {

bool IsPrinting(std::span<const std::uint8_t, 6> status) { return status[0] != 0 || status[1] != 0; }

bool HasPrinterError(std::span<const std::uint8_t, 6> status) { return status[3] != 0; }

PrinterCondition ConditionOf(const PrinterStatus& status) {
  const bool two = HasSecondBlock(status);
  if (IsPrinting(status.firstStatus) || (two && IsPrinting(status.secondStatus))) return PrinterCondition::kPrinting;
  if (HasPrinterError(status.firstStatus) || (two && HasPrinterError(status.secondStatus))) {
    return PrinterCondition::kInError;
  }
  return PrinterCondition::kReady;
}

}  // namespace qj
