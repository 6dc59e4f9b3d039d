#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The escaping of outside text, for the callers that show it beside fitted
// text.
#include "platform/outside_text.h"

namespace qj {

// The longest start of text that fits in the given number of terminal
// columns, cut between characters of the codeset ("UTF-8", "EUC-JP",
// "SHIFT_JIS", "CP932"; any other is taken as UTF-8). A character other
// than ASCII counts as two columns, which is its width or more, so the
// result never wraps.
std::string FitToColumns(std::string_view text, std::size_t columns, std::string_view codeset);

}  // namespace qj
