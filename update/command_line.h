#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qj {

// The printer number of the first argument: leading white space skipped, an
// optional sign and the digits after it, up to the first other character
// ("2abc" is 2). Zero, a negative number, a text without digits or no
// argument at all give 0: every printer. Numbers beyond the int range are
// held at its limit rather than wrapped, so they can only name a printer
// that does not exist.
int TargetPrinterFromArguments(const std::vector<std::string>& arguments);

// Whether a run updates its printers side by side: asked to (parallelPrinters
// above 0) and not given one printer by number, which is always updated
// alone.
bool RunsSideBySide(std::uint32_t parallelPrinters, int targetPrinter);

}  // namespace qj
