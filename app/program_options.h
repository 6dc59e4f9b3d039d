#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/run_request.h"

namespace qj {

// What the command line asks for.
enum class ProgramAction {
  kRun,         // the update run, with the operands as its arguments
  kHelp,        // usage on stdout
  kVersion,     // the carried version record on stdout
  kList,        // the connected printers and their state
  kUsageError,  // an option the tool does not know: refused, nothing touched
};

// The number of printers updated side by side when --parallel gives none:
// every chosen printer at once.
inline constexpr std::uint32_t kAllPrintersAtOnce = 0xFFFFFFFFu;

struct ProgramOptions {
  ProgramAction action = ProgramAction::kRun;
  // The arguments that are not options, in their order: the first is the
  // printer number of a run.
  std::vector<std::string> operands;
  // Why the command line was refused (kUsageError only).
  std::string error;
  // --json: the printer list as JSON (with --list only).
  bool json = false;
  // What the run is asked to do: the printer, side by side or not (with
  // --parallel's count), the report and the recording.
  RunRequest request;
};

// True for an argument of the tool's own: one that starts with "--", or with
// "-" followed by a letter. Anything else ("-1", "+2", " 3", "abc", "-") is
// an operand.
bool IsOption(std::string_view argument);

// Sorts the arguments into options and operands, and works out the run's
// request from them: the one place where the command line is read. Options
// may stand anywhere; a long option is written out in full, with its value
// after "=", and short options are not bundled.
// An unknown option, a value given to an option that takes none, a
// --parallel= that is not a whole number of at least 1, --report without a
// file or given twice, --report with --list, --events without a file, given
// twice, with --list or to standard output beside --report's, or --json without --list
// refuses the whole command line; otherwise --help wins over --version, and
// that over --list.
ProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments);

// The usage text of --help, ending with a line break.
std::string UsageText();

}  // namespace qj
