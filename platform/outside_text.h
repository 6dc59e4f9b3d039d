#pragma once

#include <string>
#include <string_view>

namespace qj {

// Text from outside (a printer's serial or version texts, a device name, the
// command line, a path from the settings, an answer of a system service)
// made safe to show: the one place that decides which bytes pass.

// For a terminal or a report: printable ASCII stays, a backslash becomes
// "\\", every other byte "\xHH". So no control sequence can move the cursor,
// retitle the terminal or hide a line, and the bytes can still be read off
// the screen.
std::string EscapeForTerminal(std::string_view bytes);

// For one line of the tool's own making: each control byte (below 0x20, and
// 0x7F) becomes replacement; with asciiOnly, so does every byte above 0x7F.
std::string ReplaceControls(std::string_view text, char replacement, bool asciiOnly = false);

}  // namespace qj
