#pragma once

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

}  // namespace qj
