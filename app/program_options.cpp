#include "app/program_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace qj {
namespace {

// The options the tool knows. An option with an action chooses what the tool
// does; one without (kRun) changes how a run goes and may take a value.
struct KnownOption {
  std::string_view longName;  // without the leading "--"
  char shortName;             // used as "-x"; 0 for none
  ProgramAction action;
  bool takesValue = false;    // as "--name=value", the value optional
};

constexpr std::array<KnownOption, 8> kOptions = {{
    {"help", 'h', ProgramAction::kHelp},
    {"version", 'V', ProgramAction::kVersion},
    {"list", 'l', ProgramAction::kList},
    {"parallel", 0, ProgramAction::kRun, true},
    {"record", 0, ProgramAction::kRun, true},
    {"report", 0, ProgramAction::kRun, true},
    {"json", 0, ProgramAction::kRun},
    {"watch", 0, ProgramAction::kRun},  // --watch (#33)
}};

// The lower the rank, the more an action wins when several are asked for.
int Rank(ProgramAction action) {
  switch (action) {
    case ProgramAction::kHelp: return 0;
    case ProgramAction::kVersion: return 1;
    case ProgramAction::kList: return 2;
    default: return 3;
  }
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

const KnownOption* FindLong(std::string_view name) {
  const auto it = std::find_if(kOptions.begin(), kOptions.end(),
                               [&](const KnownOption& known) { return known.longName == name; });
  return it == kOptions.end() ? nullptr : &*it;
}

const KnownOption* FindShort(std::string_view argument) {
  if (argument.size() != 2) return nullptr;
  const auto it = std::find_if(kOptions.begin(), kOptions.end(), [&](const KnownOption& known) {
    return known.shortName != 0 && known.shortName == argument[1];
  });
  return it == kOptions.end() ? nullptr : &*it;
}

ProgramOptions Refused(std::string error) {
  ProgramOptions options;
  options.action = ProgramAction::kUsageError;
  options.error = std::move(error);
  return options;
}

// The value of --parallel=N: digits only, at least 1, within 32 bits.
std::optional<std::uint32_t> PrinterCount(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace

bool IsOption(std::string_view argument) {
  if (argument.size() < 2 || argument[0] != '-') return false;
  return argument[1] == '-' || IsAsciiLetter(argument[1]);
}

ProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments) {
  ProgramOptions options;
  bool listAsked = false;
  for (const std::string& argument : arguments) {
    if (!IsOption(argument)) {
      options.operands.push_back(argument);
      continue;
    }
    const KnownOption* known = nullptr;
    if (argument[1] == '-') {
      const std::string_view body = std::string_view(argument).substr(2);
      const std::size_t equals = body.find('=');
      known = FindLong(body.substr(0, equals));
      if (known != nullptr && equals != std::string_view::npos && !known->takesValue) {
        return Refused("option '--" + std::string(known->longName) + "' takes no value");
      }
      if (known != nullptr && known->longName == "record") {
        if (equals == std::string_view::npos || equals + 1 == body.size()) {
          return Refused("option '--record' takes the file to write: '--record=FILE'");
        }
        options.recordPath = std::string(body.substr(equals + 1));
      } else if (known != nullptr && known->longName == "report") {
        if (options.reportPath) return Refused("option '--report' given twice");
        if (equals == std::string_view::npos || equals + 1 == body.size()) {
          return Refused("option '--report' takes a file: --report=FILE (- for standard output)");
        }
        options.reportPath = std::string(body.substr(equals + 1));
      } else if (known != nullptr && known->longName == "json") {
        options.json = true;
      } else if (known != nullptr && known->longName == "watch") {  // --watch (#33)
        options.watch = true;
      } else if (known != nullptr && known->takesValue) {
        if (equals == std::string_view::npos) {
          options.parallelPrinters = kAllPrintersAtOnce;
        } else if (const auto count = PrinterCount(body.substr(equals + 1))) {
          options.parallelPrinters = *count;
        } else {
          return Refused("option '--" + std::string(known->longName) +
                         "' takes the number of printers at a time, 1 or more: '" + argument + "'");
        }
      }
    } else {
      known = FindShort(argument);
    }
    if (known == nullptr) return Refused("unknown option '" + argument + "'");
    if (known->action == ProgramAction::kList) listAsked = true;
    if (Rank(known->action) < Rank(options.action)) options.action = known->action;
  }
  if (options.json && !listAsked) return Refused("option '--json' is for --list only");
  // --watch (#33): every printer as it appears, so no printer number.
  if (options.watch && listAsked) return Refused("option '--watch' is for an update run, not for --list");
  if (options.watch && !options.operands.empty()) {
    return Refused("option '--watch' updates every printer as it is plugged in: it takes no printer number");
  }
  if (options.reportPath && listAsked) {
    return Refused("option '--report' is for an update run; for the printer list use --list --json");
  }
  return options;
}

std::string UsageText() {
  return "Usage: dlqj417 [PRINTER]\n"
         "       dlqj417 --parallel[=N]\n"
         "       dlqj417 --record=FILE [PRINTER]\n"
         "       dlqj417 --watch [--parallel[=N]]\n"
         "       dlqj417 --list [--json]\n"
         "       dlqj417 [--parallel[=N]] --report=FILE [PRINTER]\n"
         "       dlqj417 --help | --version\n"
         "\n"
         "Updates the firmware data of every connected ORVAN QJ417 photo printer, one\n"
         "after the other, or only of printer number PRINTER (counted from 1, in the\n"
         "order that --list shows). Nothing is asked: the log file and the exit code\n"
         "report the outcome. When standard error is a terminal, one line per printer\n"
         "shows its progress there.\n"
         "\n"
         "Options:\n"
         "      --parallel[=N]  update the printers side by side, at most N at a time\n"
         "                  (all of them without N): a run of many printers then takes\n"
         "                  about the time of one. A printer that fails does not stop\n"
         "                  the others; the log keeps each printer's lines together.\n"
         "                  With a PRINTER number only that printer is updated. Write\n"
         "                  N with \"=\": \"--parallel 8\" means printer 8.\n"
         "      --watch     bench mode: run until stopped (Ctrl-C, SIGTERM) and update\n"
         "                  every printer once as it is plugged in, several side by\n"
         "                  side (at most N with --parallel=N). A printer unplugged and\n"
         "                  plugged in again is updated again; one that holds the\n"
         "                  carried data is only checked. A stop lets a printer that\n"
         "                  is being written finish. Exit 0 when every printer that\n"
         "                  came was updated or up to date, 2 when one failed, 1 when\n"
         "                  none came.\n"
         "      --report=FILE  also write the run's outcome as one JSON document to FILE\n"
         "                  (- for standard output): each printer's serial, outcome,\n"
         "                  failed step, message ids, versions before and after, and\n"
         "                  phase times. Written whole or not at all; a report that\n"
         "                  cannot be written is said on standard error and changes\n"
         "                  neither the log nor the exit code.\n"
         "      --record=FILE  write every call to the printers' USB library, with its\n"
         "                  bytes and times, to FILE (one JSON line per call), for a\n"
         "                  replay without the printers; image data as hashes only\n"
         "  -l, --list      list the printers (number, serial, socket, state) and change\n"
         "                  nothing\n"
         "      --json      with --list: the list as one JSON document\n"
         "  -h, --help      show this text\n"
         "  -V, --version   show the program's version and the firmware versions it\n"
         "                  carries\n"
         "\n"
         "An argument that starts with \"--\", or with \"-\" and a letter, is an option.\n"
         "Any other argument is the printer number, read from its leading digits:\n"
         "0, a negative number or text mean every printer; \"2abc\" means printer 2.\n"
         "\n"
         "Exit codes: 0 every selected printer updated or already up to date;\n"
         "1 stopped while finding the printers, none changed; 2 a printer failed during\n"
         "its update; 3 another copy is running; 64 an unknown option or a bad value.\n"
         "\n"
         "Settings: DLQJ417.ini beside the executable. See dlqj417(1).\n";
}

}  // namespace qj
