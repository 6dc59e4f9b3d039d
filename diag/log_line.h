#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/local_time.h"

namespace qj {

// One line of the log as it goes into the file: time stamp (or the indent of
// a line without one), level mark, the text, CR LF.

// The level codes of the four log operations. WriteLogLine takes any other
// 32-bit code too and marks its line "[U]".
enum class LogLevel : std::int32_t {
  kInfo = 0x400,
  kTrace = 0x800,
  kError = 0x1000,
  kPlain = 0x2000,
};

// "[I]", "[T]", "[E]", three blanks for plain, "[U]" for any other level.
std::string LevelMark(LogLevel level);

// The line as it goes into the file, CR LF included; CR and LF inside the
// text become "<CR>" and "<LF>".
std::string BuildLogLine(const LocalTime& time, LogLevel level, std::string_view text, bool withStamp);

// Whether line is in the layout of BuildLogLine (without its CR LF), or
// with whole false the start of a line in it.
bool IsLogLine(std::string_view line, bool whole);

// Whether text is lines of the log: each in its layout and ended by CR LF,
// but for a last one that a power loss may have cut.
bool HoldsLogLines(std::string_view text);

}  // namespace qj
