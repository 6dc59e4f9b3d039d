// The command line is outside bytes: arguments separated by zero bytes. Any
// of them must sort into options and operands without a fault; the operands
// are exactly the arguments that are no option, in their order; a refusal
// names the argument, and its message is safe on a terminal once escaped; a
// second reading of the same line gives the same (the option parser keeps
// its place in process-wide variables), and a run goes side by side only
// for every printer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/program_options.h"
#include "platform/outside_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back() += static_cast<char>(data[i]);
    }
  }
  const qj::ProgramOptions options = qj::ParseProgramOptions(arguments);
  const qj::ProgramOptions again = qj::ParseProgramOptions(arguments);
  if (again.action != options.action || again.error != options.error || again.operands != options.operands ||
      again.json != options.json || again.request.ParallelPrinters() != options.request.ParallelPrinters() ||
      again.request.ReportPath() != options.request.ReportPath() ||
      again.request.RecordPath() != options.request.RecordPath()) {
    std::abort();
  }

  std::vector<std::string> operands;
  bool anyOption = false;
  for (const std::string& argument : arguments) {
    if (qj::IsOption(argument)) {
      anyOption = true;
    } else {
      operands.push_back(argument);
    }
  }
  if (options.action == qj::ProgramAction::kUsageError) {
    if (!anyOption || options.error.empty()) std::abort();
    for (const char c : qj::EscapeForTerminal(options.error)) {
      if (c < 0x20 || c > 0x7E) std::abort();
    }
  } else {
    if (options.operands != operands || !options.error.empty()) std::abort();
    if (!anyOption && options.action != qj::ProgramAction::kRun) std::abort();
    const qj::RunRequest& request = options.request;
    if (request.SideBySide() && (request.TargetPrinter() != 0 || request.ParallelPrinters() == 0)) std::abort();
  }
  return 0;
}
