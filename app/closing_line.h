#pragma once

#include <string>

namespace qj {

// How the run took the printers: one after the other, stopping at the first
// that failed, or side by side (--parallel), where a failure stops nobody.
enum class RunMode { kOneAfterAnother, kSideBySide };

// What the closing line tells of a run.
struct RunEnd {
  int exitCode = 0;
  RunMode mode = RunMode::kOneAfterAnother;
  // Where the log is; escaped in the line, since it comes from the settings.
  std::string logPath;
  // False when a line could not be written to it: the operator is then not
  // sent to a log that lacks lines.
  bool logWritten = true;
};

// The line that says what the exit code means, for a program of that name.
std::string ClosingLine(const std::string& program, const RunEnd& end);

}  // namespace qj
