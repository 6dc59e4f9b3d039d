/*
 * Turns failed USB steps and single transfers into one-line texts and hands them to the sink given
 * at construction. The formatting functions use only their arguments, so lines are built before
 * the mutex is taken. The mutex then covers the last failure line and the call of the sink.
 * Failures pass a filter for repeats, traces only the on/off switch.
 */
#include "printer/usb_diagnostics.h"

#include <cstdio>

#include "platform/formatted_text.h"

namespace qj {

namespace {

constexpr const char* kPrefix = "dlqj417: ";

}  // namespace

std::string UsbProblemHint(UsbProblem problem) {
  switch (problem) {
    case UsbProblem::kPermissionDenied:
      return "permission denied: install the udev rule 70-dlqj417.rules (it comes with the package), "
             "or run as a user logged in at the bench's seat";
    case UsbProblem::kBusy:
      return "device busy: another program or driver holds the printer (a print queue, another updater); "
             "stop it and run again";
    case UsbProblem::kGone:
      return "device gone: the printer left the bus; check its cable and power, then run again";
    case UsbProblem::kOther:
      break;
  }
  // The empty text makes FormatUsbFailure leave out the final colon and hint.
  return {};
}

std::string FormatUsbFailure(const UsbFailure& failure) {
  std::string line = kPrefix + failure.deviceName;
  if (!failure.deviceNode.empty()) line += " (" + failure.deviceNode + ")";
  line += ": " + failure.step + ": " + failure.errorName;
  if (!failure.detail.empty()) line += " (" + failure.detail + ")";
  const std::string hint = UsbProblemHint(failure.problem);
  if (!hint.empty()) line += ": " + hint;
  return line;
}

std::string FormatUsbTrace(const UsbTransferTrace& trace) {
  return FormatText("%strace %s %s %s asked %u moved %u %s %u ms (bound %u ms)", kPrefix, trace.deviceName.c_str(),
                    trace.write ? "write" : "read", trace.pipe, trace.asked, trace.moved, trace.resultName.c_str(),
                    trace.elapsedMs, trace.boundMs);
}

void UsbDiagnostics::Report(const UsbFailure& failure) {
  const std::string line = FormatUsbFailure(failure);
  const std::lock_guard<std::mutex> hold(*lock_);
  // Both pipes of a printer are opened in a row, and a printer that has gone
  // fails every call: one line says it.
  if (line == lastFailure_) return;
  // Only one line is remembered: failures A, B, A give three lines, while A, a trace, A gives A
  // once, since Trace leaves this member alone.
  lastFailure_ = line;
  Emit(line);
}

void UsbDiagnostics::Trace(const UsbTransferTrace& trace) {
  // No method writes trace_ after construction, so it is read without the lock.
  if (!trace_) return;
  const std::string line = FormatUsbTrace(trace);
  const std::lock_guard<std::mutex> hold(*lock_);
  Emit(line);
}

// Callers hold the mutex, which is not recursive: a sink that called Report or Trace on the same
// object would deadlock. An empty sink drops the line.
void UsbDiagnostics::Emit(const std::string& line) {
  if (sink_) sink_(line);
}

}  // namespace qj
