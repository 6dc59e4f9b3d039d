#pragma once

#include <cstdint>
#include <span>

#include "printer/status_session.h"

namespace qj {

// What a status report says of the printer, as the status check reads it.
enum class PrinterCondition { kReady, kPrinting, kInError };

// One copy of the status bytes: printing (either of the first two bytes
// set), in error (the fourth byte set).
bool IsPrinting(std::span<const std::uint8_t, 6> status);
bool HasPrinterError(std::span<const std::uint8_t, 6> status);

// The printing test is made on both copies before the error test on either;
// the second copy counts only while the second block is in use.
PrinterCondition ConditionOf(const PrinterStatus& status);

}  // namespace qj
