#include "app/closing_line.h"

#include "platform/outside_text.h"
#include "platform/stop_requests.h"
#include "update/run_status.h"

namespace qj {

std::string ClosingLine(const std::string& program, const RunEnd& end) {
  const std::string head = EscapeForTerminal(program) + ": exit " + std::to_string(end.exitCode) + ": ";
  const std::string log = end.logWritten ? "; see the log " + EscapeForTerminal(end.logPath)
                                         : "; the log " + EscapeForTerminal(end.logPath) + " lacks lines that could not be written";
  switch (end.exitCode) {
    case kRunSucceeded:
      return head + "every selected printer was updated or already held the carried data" +
             (end.logWritten ? "" : log);
    case kRunStoppedInDiscovery:
      return head + "stopped while finding the printers, no printer was changed" + log;
    case kRunPrinterFailed:
      if (end.mode == RunMode::kSideBySide) {
        return head + "a printer failed during its update, every other one was updated or failed on its own" + log;
      }
      return head + "a printer failed during its update, the ones after it were not touched" + log;
    case kRunAnotherInstance:
      return head + "another copy of the tool is running, nothing was done";
    case kExitUsage:
      // The run was refused once the guard had passed (a recording that
      // cannot be written): said above, and no log line was written.
      return head + "refused, nothing was done";
    default:
      if (end.exitCode > ExitCodeOfStop(0) && end.exitCode < ExitCodeOfStop(65)) {
        return head + "stopped on request; every printer already begun was finished, no other was started" + log;
      }
      return head + "unexpected exit code" + log;
  }
}

}  // namespace qj
