/*
 * Reads a printer number from the first argument, with 0 for a text that names none, and decides
 * from such a number whether a run goes side by side.
 */
#include "update/command_line.h"

#include <climits>
#include <cstdint>

namespace qj {

int TargetPrinterFromArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return 0;
  const std::string& text = arguments.front();
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Held at the limit after each digit, so the next multiplication by 10 stays within 64 bits
    // however many digits follow.
    if (value > INT_MAX) value = INT_MAX;
  }
  if (negative || value < 1) return 0;
  return static_cast<int>(value);
}

bool RunsSideBySide(std::uint32_t parallelPrinters, int targetPrinter) {
  return parallelPrinters > 0 && targetPrinter == 0;
}

}  // namespace qj
