// The phases that deal with the printer's state: counting the printers and
// reading a printer's serial text and status (the run's discovery, on the
// dialog), waking it, switching it into loader mode and out again (the
// printer's update).
#include "diag/settings_file.h"
#include "printer/printer_condition.h"
#include "printer/status_session.h"
#include "res/dialog_templates.h"
#include "res/message_ids.h"
#include "update/phase_messages.h"
#include "update/phase_progress.h"
#include "update/printer_update.h"
#include "update/update_dialog.h"

namespace qj {
namespace {

// The steps of the loader-mode settle wait, each of which moves the bar.
constexpr std::uint32_t kLoaderSettleStepMs = 50;

}  // namespace

int UpdateDialog::CountPrinters(PrinterPort& port, int* count) {
  const int n = port.EnumeratePrinters();
  if (count != nullptr) *count = n;
  if (n == 0) {
    LogFailure(watch_, kMsgPortOpenErrorCheckPrinters, kMsgPrinterNotConnected);
    return 0;
  }
  return 1;
}

int JudgeSerialAndStatus(const PrinterWatch& watch, std::int32_t rc, const PrinterStatus& status,
                         std::string& serial, bool checkStatus, bool* stopped) {
  if (stopped != nullptr) *stopped = rc == kStatusStopped;
  // A request to stop during a busy printer's poll is no failure of it.
  if (rc == kStatusStopped) return 0;
  if (rc != 0) {
    LogFailure(watch, kMsgCommandErrorGetSerial, kMsgFailed);
    return 0;
  }

  std::uint32_t refusal = 0;
  if (checkStatus) {
    const PrinterCondition condition = ConditionOf(status);
    if (condition == PrinterCondition::kPrinting) refusal = kMsgUnderPrinting;
    if (condition == PrinterCondition::kInError) refusal = kMsgPrinterError;
  }

  serial = SerialTextOf(status);

  if (refusal != 0) {
    LogErrorMessage(watch, refusal);
    return 0;
  }
  return 1;
}

int ReadSerialAndStatus(PrinterPort& port, const PrinterWatch& watch, StopRequests& stop, std::string& serial,
                        bool checkStatus, bool* stopped) {
  PrinterStatus status{};
  std::int32_t rc = 0;
  {
    StatusSession session;
    rc = QueryStatus(port, session, StatusKind::kBothBlocks, status, &stop);
  }
  return JudgeSerialAndStatus(watch, rc, status, serial, checkStatus, stopped);
}

int UpdateDialog::ReadSerialAndStatus(PrinterPort& port, std::string& serial, bool checkStatus, bool* stopped) {
  return qj::ReadSerialAndStatus(port, watch_, stop_, serial, checkStatus, stopped);
}

int UpdateDialog::JudgeSerialAndStatus(std::int32_t rc, const PrinterStatus& status, std::string& serial,
                                       bool checkStatus, bool* stopped) {
  return qj::JudgeSerialAndStatus(watch_, rc, status, serial, checkStatus, stopped);
}

int PrinterUpdate::WakeUpPrinter(bool* stopped) {
  StatusSession session;
  const std::int32_t rc = WaitUntilAwake(port_, session, &run_.stop);
  if (stopped != nullptr) *stopped = rc == kStatusStopped;
  return rc == 0 ? 1 : 0;
}

int PrinterUpdate::ChangeToLoaderMode() {
  if (!port_.CmdEnterLoaderMode()) {
    LogFailure(watch_, kMsgCommandErrorChangeMode, kMsgFailed);
    return 0;
  }
  // Read anew for every printer, so the setting can change between runs.
  const TimerSetting settle = ReadLoaderTimer(run_.modulePath);
  NoteTimerDefault(run_, kLoaderTimerKey, settle, run_.loaderTimerNoted);
  const std::uint32_t settleMs = settle.ms;
  auto progress = OpenProgress(kStrCaptionInitializing, settleMs);
  WaitWithProgress(run_.clock, settleMs, progress.get(), kLoaderSettleStepMs);
  progress->SetPosition(100);
  return 1;
}

int PrinterUpdate::ResetMode() {
  const bool reset = port_.CmdResetLoaderMode();
  if (!reset) LogFailure(watch_, kMsgCommandErrorResetLoaderMode, kMsgFailed);
  port_.ClosePrinter();
  return reset ? 1 : 0;
}

}  // namespace qj
