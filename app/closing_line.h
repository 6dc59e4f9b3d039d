#pragma once

#include <string>

namespace qj {

// How the run took the printers: one after the other, stopping at the first
// that failed, or side by side (--parallel), where a failure stops nobody.
enum class RunMode { kOneAfterAnother, kSideBySide };

// The line that says what the exit code means, for a program of that name
// whose run went in that mode and whose log is at logPath. The path is
// escaped: it comes from the settings.
std::string ClosingLine(const std::string& program, int exitCode, RunMode mode, const std::string& logPath);

}  // namespace qj
