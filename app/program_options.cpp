#include "app/program_options.h"

#include <algorithm>
#include <array>

namespace qj {
namespace {

// The options the tool knows. A later option that takes a value gets a field
// for it here; today none does.
struct OptionSpec {
  std::string_view longName;  // without the leading "--"
  char shortName;             // used as "-x"
  ProgramAction action;
};

constexpr std::array<OptionSpec, 3> kOptions = {{
    {"help", 'h', ProgramAction::kHelp},
    {"version", 'V', ProgramAction::kVersion},
    {"list", 'l', ProgramAction::kList},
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

const OptionSpec* FindLong(std::string_view name) {
  const auto it = std::find_if(kOptions.begin(), kOptions.end(),
                               [&](const OptionSpec& spec) { return spec.longName == name; });
  return it == kOptions.end() ? nullptr : &*it;
}

const OptionSpec* FindShort(std::string_view argument) {
  if (argument.size() != 2) return nullptr;
  const auto it = std::find_if(kOptions.begin(), kOptions.end(),
                               [&](const OptionSpec& spec) { return spec.shortName == argument[1]; });
  return it == kOptions.end() ? nullptr : &*it;
}

ProgramOptions Refused(std::string error) {
  ProgramOptions options;
  options.action = ProgramAction::kUsageError;
  options.error = std::move(error);
  return options;
}

}  // namespace

bool IsOption(std::string_view argument) {
  if (argument.size() < 2 || argument[0] != '-') return false;
  return argument[1] == '-' || IsAsciiLetter(argument[1]);
}

ProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments) {
  ProgramOptions options;
  for (const std::string& argument : arguments) {
    if (!IsOption(argument)) {
      options.operands.push_back(argument);
      continue;
    }
    const OptionSpec* spec = nullptr;
    if (argument[1] == '-') {
      const std::string_view body = std::string_view(argument).substr(2);
      const std::size_t equals = body.find('=');
      spec = FindLong(body.substr(0, equals));
      if (spec != nullptr && equals != std::string_view::npos) {
        return Refused("option '--" + std::string(spec->longName) + "' takes no value");
      }
    } else {
      spec = FindShort(argument);
    }
    if (spec == nullptr) return Refused("unknown option '" + argument + "'");
    if (Rank(spec->action) < Rank(options.action)) options.action = spec->action;
  }
  return options;
}

std::string UsageText() {
  return "Usage: dlqj417 [PRINTER]\n"
         "       dlqj417 --list | --help | --version\n"
         "\n"
         "Updates the firmware data of every connected ORVAN QJ417 photo printer, one\n"
         "after the other, or only of printer number PRINTER (counted from 1, in the\n"
         "order that --list shows). Nothing is asked: the log file and the exit code\n"
         "report the outcome. When standard error is a terminal, one line per printer\n"
         "shows its progress there.\n"
         "\n"
         "Options:\n"
         "  -l, --list      list the printers (number, serial, socket, state) and change\n"
         "                  nothing\n"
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
         "its update; 3 another copy is running; 64 an unknown option.\n"
         "\n"
         "Settings: DLQJ417.ini beside the executable. See dlqj417(1).\n";
}

}  // namespace qj
