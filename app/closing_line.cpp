#include "app/closing_line.h"

#include "ui/terminal_text.h"
#include "update/run_status.h"

namespace qj {

std::string ClosingLine(const std::string& program, int exitCode, RunMode mode, const std::string& logPath) {
  const std::string head = EscapeForTerminal(program) + ": exit " + std::to_string(exitCode) + ": ";
  const std::string log = "; see the log " + EscapeForTerminal(logPath);
  switch (exitCode) {
    case kRunSucceeded:
      return head + "every selected printer was updated or already held the carried data";
    case kRunStoppedInDiscovery:
      return head + "stopped while finding the printers, no printer was changed" + log;
    case kRunPrinterFailed:
      if (mode == RunMode::kSideBySide) {
        return head + "a printer failed during its update, every other one was updated or failed on its own" + log;
      }
      return head + "a printer failed during its update, the ones after it were not touched" + log;
    case kRunAnotherInstance:
      return head + "another copy of the tool is running, nothing was done";
    default:
      return head + "unexpected exit code" + log;
  }
}

}  // namespace qj
