/*
 * Turns the end of a run into one line for the operator. While the run goes on, RunFailureNotes
 * hears of its events and keeps, under one mutex, why discovery stopped and which printers failed.
 * Failures() hands out a copy of these notes, and a RunEnd carries such notes to ClosingLine,
 * which takes no lock. There the exit code decides what is used: the discovery notes, the list of
 * failed printers, or neither.
 */
#include "app/closing_line.h"

#include "platform/outside_text.h"
#include "platform/stop_requests.h"
#include "platform/stop_signals.h"
#include "res/message_ids.h"
#include "ui/terminal_text.h"
#include "update/run_status.h"

namespace qj {
namespace {

// Printer 2 with serial A1 that failed in kVerifying gives "printer 2 (A1) failed while verifying
// the images"; without a serial the parentheses are left out.
std::string PrinterFailure(const FailedPrinter& p) {
  std::string text = "printer ";
  text += std::to_string(p.number);
  if (!p.serial.empty()) text += " (" + EscapeForTerminal(p.serial) + ")";
  switch (p.phase) {
    case PrinterPhase::kOpening: return text + " could not be opened";
    case PrinterPhase::kWakingUp: return text + " failed while waking up";
    case PrinterPhase::kEnteringLoaderMode: return text + " failed while switching into loader mode";
    case PrinterPhase::kCheckingVersions: return text + " failed at the version check";
    case PrinterPhase::kSendingImages: return text + " failed while sending the images";
    case PrinterPhase::kVerifying: return text + " failed while verifying the images";
    case PrinterPhase::kLeavingLoaderMode: return text + " failed while leaving loader mode";
  }
  return text + " failed";
}

std::string DiscoveryText(const RunFailures& f) {
  const std::string printer = "printer " + std::to_string(f.discoveryPrinter);
  switch (f.discovery) {
    case DiscoveryEnd::kNoPrinter: return "no QJ417 printer found, nothing was changed";
    case DiscoveryEnd::kNoSuchPrinter:
      return printer + " was asked for but " + std::to_string(f.printersFound) +
             (f.printersFound == 1 ? " was" : " were") + " found, nothing was changed";
    case DiscoveryEnd::kNotOpened: return printer + " could not be opened to read its serial, no printer was changed";
    case DiscoveryEnd::kNoStatus: return printer + " gave no serial and status, no printer was changed";
    case DiscoveryEnd::kPrinting: return printer + " is printing, no printer was changed";
    case DiscoveryEnd::kPrinterError: return printer + " reports an error, no printer was changed";
    case DiscoveryEnd::kUnknown: break;
  }
  return "stopped while finding the printers, no printer was changed";
}

std::string FailedPrintersText(const RunEnd& end) {
  const std::vector<FailedPrinter>& failed = end.failures.printers;
  // With no printer noted, the text names none and tells only what the run mode means for the
  // others.
  if (failed.empty()) {
    return end.mode == RunMode::kSideBySide
               ? "a printer failed during its update, every other one was updated or failed on its own"
               : "a printer failed during its update, the ones after it were not touched";
  }
  std::string text;
  for (const FailedPrinter& p : failed) text += (text.empty() ? "" : ", ") + PrinterFailure(p);
  return text + (end.mode == RunMode::kSideBySide
                     ? "; every other one was updated or already held the carried data"
                     : ", the ones after it were not touched");
}

std::string StopperName(int exitCode) {
  // A stop's exit code is 128 plus the signal's number, so 143 gives 15, SIGTERM; a number without
  // a name gets the general wording.
  const std::string name = StopSignals::Name(exitCode - ExitCodeOfStop(0));
  return name.empty() ? "stopped on request" : "stopped by " + name;
}

}  // namespace

std::string ClosingLine(const std::string& program, const RunEnd& end) {
  const std::string head = EscapeForTerminal(program) + ": exit " + std::to_string(end.exitCode) + ": ";
  // Either text brings its own "; ", so it can follow an ending directly. On success it is added
  // only when the log lacks lines.
  const std::string log = end.logWritten ? "; see the log " + EscapeForTerminal(end.logPath)
                                         : "; the log " + EscapeForTerminal(end.logPath) + " lacks lines that could not be written";
  switch (end.exitCode) {
    case kRunSucceeded:
      return head + "every selected printer was updated or already held the carried data" +
             (end.logWritten ? "" : log);
    case kRunStoppedInDiscovery:
      return head + DiscoveryText(end.failures) + log;
    case kRunPrinterFailed:
      return head + FailedPrintersText(end) + log;
    case kRunAnotherInstance:
      return head + "another copy of the tool is running, nothing was done";
    case kExitUsage:
      // The run was refused once the guard had passed (a recording that
      // cannot be written): said above, and no log line was written.
      return head + "refused, nothing was done";
    default:
      // Both bounds are exclusive: signal numbers 1 to 64 count as a stop, which is codes 129 to
      // 192.
      if (end.exitCode > ExitCodeOfStop(0) && end.exitCode < ExitCodeOfStop(65)) {
        return head + StopperName(end.exitCode) + "; every printer already begun was finished, no other was started" +
               log;
      }
      return head + "unexpected exit code" + log;
  }
}

RunFailureNotes::RunFailureNotes(int targetPrinter) : targetPrinter_(targetPrinter) {}

void RunFailureNotes::PrinterStarted(int printer, const std::string& serial) {
  std::lock_guard lock(mutex_);
  // PrinterEnded is not told the serial, so it is kept here by printer number; a later start under
  // the same number replaces it.
  serials_[printer] = serial;
}

void RunFailureNotes::PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase failedIn) {
  if (outcome != PrinterOutcome::kFailed) return;
  std::lock_guard lock(mutex_);
  // The list keeps the order in which failures were reported. A printer whose start was not noted
  // gets an empty serial from the map.
  failures_.printers.push_back(FailedPrinter{printer, serials_[printer], failedIn});
}

void RunFailureNotes::PrintersCounted(const std::vector<std::string>& sockets, const std::vector<int>& chosen) {
  std::lock_guard lock(mutex_);
  failures_.printersFound = static_cast<int>(sockets.size());
  // Printers were found but none was chosen, so the number asked for is not among them. With none
  // found, the reason is left to MessageLogged.
  if (chosen.empty() && !sockets.empty()) {
    failures_.discovery = DiscoveryEnd::kNoSuchPrinter;
    failures_.discoveryPrinter = targetPrinter_;
  }
}

void RunFailureNotes::PrinterAppeared(int, const std::string&) {
  std::lock_guard lock(mutex_);
  ++failures_.printersFound;
}

void RunFailureNotes::SerialRead(int printer, const std::string& /*serial*/, bool passed) {
  std::lock_guard lock(mutex_);
  serialsRead_ = printer;
  // A failed read sets only the printer's number, replacing an earlier one; the reason comes from
  // MessageLogged.
  if (!passed) failures_.discoveryPrinter = printer;
}

void RunFailureNotes::MessageLogged(int printer, std::uint32_t id, char /*level*/) {
  if (printer != 0) return;
  std::lock_guard lock(mutex_);
  // The first of the run's failure lines says why discovery stopped; the
  // printer not yet read is the one after the last that was.
  if (failures_.discovery != DiscoveryEnd::kUnknown) return;
  const auto at = [&](DiscoveryEnd why, int number) {
    failures_.discovery = why;
    failures_.discoveryPrinter = number;
  };
  switch (id) {
    case kMsgPortOpenErrorCheckPrinters: at(DiscoveryEnd::kNoPrinter, 0); break;
    // Discovery reads the printers in order and serialsRead_ starts at 0: after printers 1 and 2
    // were read, the failure belongs to printer 3.
    case kMsgPortOpenErrorGetSerial: at(DiscoveryEnd::kNotOpened, serialsRead_ + 1); break;
    case kMsgCommandErrorGetSerial: at(DiscoveryEnd::kNoStatus, serialsRead_ + 1); break;
    case kMsgUnderPrinting: at(DiscoveryEnd::kPrinting, serialsRead_ + 1); break;
    case kMsgPrinterError: at(DiscoveryEnd::kPrinterError, serialsRead_ + 1); break;
    default: break;
  }
}

RunFailures RunFailureNotes::Failures() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so the caller can read it while other threads go
  // on reporting.
  return failures_;
}

}  // namespace qj
