#include "app/program_options.h"

#include <getopt.h>

#include <array>
#include <charconv>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/output_file.h"

namespace qj {
namespace {

// What the options have said so far, as the command line is read.
struct Reading {
  ProgramAction action = ProgramAction::kRun;
  bool listAsked = false;
  bool json = false;
  std::uint32_t parallelPrinters = 0;
  std::optional<std::string> reportPath;
  std::string recordPath;
  std::optional<std::string> eventsPath;
  bool watch = false;
};

// Takes an option into the reading, with its value (null when none followed
// an "="); returns why the command line is refused, or an empty text.
using TakeOption = std::string (*)(const char* value, const std::string& argument, Reading& reading);

// The value of --parallel=N: digits only, at least 1, within 32 bits.
std::optional<std::uint32_t> PrinterCount(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "8x" leaves end short of the
  // text's end and is refused, as are "+8" and " 8". 4294967296 fails as out of range. Zero is
  // refused because 0 in parallelPrinters means that the option was not given.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::string TakePrinterCount(const char* value, const std::string& argument, Reading& reading) {
  if (value == nullptr) {
    reading.parallelPrinters = kAllPrintersAtOnce;
  } else if (const auto count = PrinterCount(value)) {
    reading.parallelPrinters = *count;
  } else {
    return "option '--parallel' takes the number of printers at a time, 1 or more: '" + argument + "'";
  }
  return {};
}

std::string TakeRecordFile(const char* value, const std::string&, Reading& reading) {
  if (value == nullptr || *value == '\0') return "option '--record' takes the file to write: '--record=FILE'";
  reading.recordPath = value;
  return {};
}

std::string TakeReportFile(const char* value, const std::string&, Reading& reading) {
  if (reading.reportPath) return "option '--report' given twice";
  if (value == nullptr || *value == '\0') {
    return "option '--report' takes a file: --report=FILE (- for standard output)";
  }
  reading.reportPath = value;
  return {};
}

std::string TakeEventsFile(const char* value, const std::string&, Reading& reading) {
  if (reading.eventsPath) return "option '--events' given twice";
  if (value == nullptr || *value == '\0') {
    return "option '--events' takes a file: --events=FILE (- for standard output)";
  }
  reading.eventsPath = value;
  return {};
}

std::string TakeJson(const char*, const std::string&, Reading& reading) {
  reading.json = true;
  return {};
}

std::string TakeWatch(const char*, const std::string&, Reading& reading) {
  reading.watch = true;
  return {};
}

// The options the tool knows. An option with an action chooses what the tool
// does; one without (kRun) changes how a run goes.
struct KnownOption {
  const char* longName;  // without the leading "--"
  char shortName;        // used as "-x"; 0 for none
  ProgramAction action;
  bool takesValue;       // as "--name=value", the value optional
  TakeOption take;       // null: the option says nothing beyond its action
};

constexpr std::array<KnownOption, 9> kOptions = {{
    {"help", 'h', ProgramAction::kHelp, false, nullptr},
    {"version", 'V', ProgramAction::kVersion, false, nullptr},
    {"list", 'l', ProgramAction::kList, false, nullptr},
    {"parallel", 0, ProgramAction::kRun, true, TakePrinterCount},
    {"record", 0, ProgramAction::kRun, true, TakeRecordFile},
    {"report", 0, ProgramAction::kRun, true, TakeReportFile},
    {"json", 0, ProgramAction::kRun, false, TakeJson},
    {"events", 0, ProgramAction::kRun, true, TakeEventsFile},
    {"watch", 0, ProgramAction::kRun, false, TakeWatch},
}};

// What getopt_long returns for an option: its short name, or past every
// character for one that has none.
int CodeOf(std::size_t index) {
  return kOptions[index].shortName != 0 ? kOptions[index].shortName : 0x100 + static_cast<int>(index);
}

const KnownOption* ByCode(int code) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (CodeOf(i) == code) return &kOptions[i];
  }
  return nullptr;
}

// The table in getopt_long's terms. A value is only ever taken after "=":
// the next argument is never an option's value, so that "--parallel 8"
// still means printer 8.
struct GetoptTable {
  GetoptTable() {
    shorts = "+";  // every argument handed over is an option: nothing to permute
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
      if (kOptions[i].shortName != 0) shorts += kOptions[i].shortName;
      longs[i] = {kOptions[i].longName, kOptions[i].takesValue ? optional_argument : no_argument, nullptr, CodeOf(i)};
    }
    longs.back() = {nullptr, 0, nullptr, 0};
  }
  std::string shorts;
  std::array<option, kOptions.size() + 1> longs{};
};

// The option's name as written: "--report=a" gives "report".
std::string_view WrittenName(std::string_view argument) {
  const std::size_t equals = argument.find('=');
  return argument.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
}

// Whether getopt_long reads the option argument as the tool does. It would
// not for "--", which ends its options, for short options written together
// ("-hV"), which it splits, and for a text with a zero byte, which a C string
// cuts short: the tool knows none of them.
bool ReadAsWritten(const std::string& argument) {
  if (argument.find('\0') != std::string::npos) return false;
  return argument[1] == '-' ? argument.size() > 2 : argument.size() == 2;
}

// The lower the rank, the more an action wins when several are asked for.
int Rank(ProgramAction action) {
  // Plain settings share the last rank with the default action kRun, so they cannot displace an
  // action that was asked for.
  switch (action) {
    case ProgramAction::kHelp: return 0;
    case ProgramAction::kVersion: return 1;
    case ProgramAction::kList: return 2;
    default: return 3;
  }
}

// Which known option the argument is, as getopt_long returned it (code);
// null for none. getopt_long also takes an abbreviation ("--hel") for the
// option it begins; the tool takes only the whole name.
const KnownOption* Recognised(int code, const std::string& argument) {
  const KnownOption* known = ByCode(code);
  if (known == nullptr) return nullptr;
  if (argument[1] == '-' && WrittenName(argument) != known->longName) return nullptr;
  return known;
}

// Reads the option arguments, in their order, into the reading with
// getopt_long; returns why the command line is refused, or an empty text.
std::string ReadOptions(const std::vector<const std::string*>& given, Reading& reading) {
  static const GetoptTable table;
  // getopt_long keeps its place in process-wide variables: one reading at a
  // time.
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);

  std::string program = "dlqj417";
  std::vector<std::string> texts;
  texts.reserve(given.size());
  for (const std::string* argument : given) texts.push_back(*argument);
  std::vector<char*> argv{program.data()};
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;

  opterr = 0;  // the refusal is the tool's own line
  optind = 0;  // 0 starts getopt_long afresh, in glibc and in mingw-w64 alike
  for (;;) {
    const int code = getopt_long(argc, argv.data(), table.shorts.c_str(), table.longs.data(), nullptr);
    if (code == -1) break;
    // Each argument is one option, so the one just read is the one before
    // optind.
    const int read = optind - 2;
    if (read < 0 || read >= static_cast<int>(given.size())) return "unknown option '" + *given.back() + "'";
    const std::string& argument = *given[static_cast<std::size_t>(read)];
    if (code == '?') {
      // optopt names the option that was given a value it takes none of;
      // it is 0, or a letter the tool does not know, for an unknown option.
      const KnownOption* named = argument[1] == '-' ? Recognised(optopt, argument) : nullptr;
      if (named == nullptr) return "unknown option '" + argument + "'";
      return "option '--" + std::string(named->longName) + "' takes no value";
    }
    const KnownOption* known = Recognised(code, argument);
    if (known == nullptr) return "unknown option '" + argument + "'";
    if (known->take != nullptr) {
      std::string refusal = known->take(optarg, argument, reading);
      if (!refusal.empty()) return refusal;
    }
    if (known->action == ProgramAction::kList) reading.listAsked = true;
    if (Rank(known->action) < Rank(reading.action)) reading.action = known->action;
  }
  // getopt_long stops at no option of these; were it to, the rest is refused.
  if (optind >= 1 && optind <= static_cast<int>(given.size())) {
    return "unknown option '" + *given[static_cast<std::size_t>(optind - 1)] + "'";
  }
  return {};
}

// Starts from fresh options, so no operand, path or count read before the error reaches the caller
// along with kUsageError.
ProgramOptions Refused(std::string error) {
  ProgramOptions options;
  options.action = ProgramAction::kUsageError;
  options.error = std::move(error);
  return options;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// The length check also serves ParseProgramOptions, which reads argument[1] and cuts off two
// characters without checking again. A lone "-" and "-1" stay operands.
bool IsOption(std::string_view argument) {
  if (argument.size() < 2 || argument[0] != '-') return false;
  return argument[1] == '-' || IsAsciiLetter(argument[1]);
}

ProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments) {
  ProgramOptions options;
  // The options up to the first that getopt_long would misread, which is
  // refused once those before it have been read: a command line is refused
  // for its first bad option.
  std::vector<const std::string*> given;
  const std::string* misread = nullptr;
  for (const std::string& argument : arguments) {
    if (!IsOption(argument)) {
      options.operands.push_back(argument);
    } else if (misread == nullptr && ReadAsWritten(argument)) {
      given.push_back(&argument);
    } else if (misread == nullptr) {
      misread = &argument;
    }
  }
  Reading reading;
  if (!given.empty()) {
    const std::string refusal = ReadOptions(given, reading);
    if (!refusal.empty()) return Refused(refusal);
  }
  if (misread != nullptr) return Refused("unknown option '" + *misread + "'");
  if (reading.json && !reading.listAsked) return Refused("option '--json' is for --list only");
  if (reading.reportPath && reading.listAsked) {
    return Refused("option '--report' is for an update run; for the printer list use --list --json");
  }
  if (reading.eventsPath && reading.listAsked) return Refused("option '--events' is for an update run");
  // Every printer as it appears: no printer number, no list.
  if (reading.watch && reading.listAsked) return Refused("option '--watch' is for an update run, not for --list");
  if (reading.watch && !options.operands.empty()) {
    return Refused("option '--watch' updates every printer as it is plugged in: it takes no printer number");
  }
  if (reading.eventsPath && reading.reportPath && NamesStandardOutput(*reading.eventsPath) &&
      NamesStandardOutput(*reading.reportPath)) {
    return Refused("options '--events' and '--report' cannot both write to standard output");
  }
  options.action = reading.action;
  options.json = reading.json;
  options.request = RunRequest(options.operands, reading.parallelPrinters, std::move(reading.reportPath),
                               std::move(reading.recordPath), std::move(reading.eventsPath), reading.watch);
  return options;
}

std::string UsageText() {
  return "Usage: dlqj417 [PRINTER]\n"
         "       dlqj417 --parallel[=N]\n"
         "       dlqj417 --record=FILE [PRINTER]\n"
         "       dlqj417 --watch [--parallel[=N]]\n"
         "       dlqj417 --list [--json]\n"
         "       dlqj417 [--parallel[=N]] --report=FILE [PRINTER]\n"
         "       dlqj417 [--parallel[=N]] --events=FILE [PRINTER]\n"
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
         "      --events=FILE  one JSON line per event of the run to FILE (- for stdout)\n"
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
