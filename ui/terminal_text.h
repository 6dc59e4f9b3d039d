#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qj {

// Text from outside (a printer's serial or version texts, a device name, the
// command line, a path from the settings) made safe to show on a terminal:
// printable ASCII stays, a backslash becomes "\\", every other byte "\xHH".
// So no control sequence can move the cursor, retitle the terminal or hide a
// line, and the bytes can still be read off the screen.
std::string EscapeForTerminal(std::string_view bytes);

// The longest start of text that fits in the given number of terminal
// columns, cut between characters of the codeset ("UTF-8", "EUC-JP",
// "SHIFT_JIS", "CP932"; any other is taken as UTF-8). A character other
// than ASCII counts as two columns, which is its width or more, so the
// result never wraps.
std::string FitToColumns(std::string_view text, std::size_t columns, std::string_view codeset);

}  // namespace qj
