// The phases that deal with the printer's state: counting the printers,
// reading a printer's serial text and status, waking it, switching it into
// loader mode and out again, and the stepped wait that keeps a progress
// dialog moving.
#include "diag/settings_file.h"
#include "platform/module_path.h"
#include "printer/status_session.h"
#include "res/message_ids.h"
#include "ui/terminal_text.h"
#include "update/phase_messages.h"
#include "update/phase_progress.h"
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
    LogFailure(kMsgPortOpenErrorCheckPrinters, kMsgPrinterNotConnected);
    return 0;
  }
  return 1;
}

bool UpdateDialog::IsPrinting(std::span<const std::uint8_t, 6> status) {
  return status[0] != 0 || status[1] != 0;
}

bool UpdateDialog::HasPrinterError(std::span<const std::uint8_t, 6> status) { return status[3] != 0; }

UpdateDialog::PrinterCondition UpdateDialog::ConditionOf(const PrinterStatus& status) {
  // The printing test is made on both copies before the error test on either;
  // the second copy counts only while the second block is in use.
  const bool two = HasSecondBlock(status);
  if (IsPrinting(status.firstStatus) || (two && IsPrinting(status.secondStatus))) return PrinterCondition::kPrinting;
  if (HasPrinterError(status.firstStatus) || (two && HasPrinterError(status.secondStatus))) {
    return PrinterCondition::kInError;
  }
  return PrinterCondition::kReady;
}

int UpdateDialog::ReadSerialAndStatus(PrinterPort& port, std::string& serial, bool checkStatus, bool* stopped) {
  PrinterStatus status{};
  std::int32_t rc = 0;
  {
    StatusSession session;
    rc = QueryStatus(port, session, StatusKind::kBothBlocks, status, &stop_);
  }
  return JudgeSerialAndStatus(rc, status, serial, checkStatus, stopped);
}

int UpdateDialog::JudgeSerialAndStatus(std::int32_t rc, const PrinterStatus& status, std::string& serial,
                                       bool checkStatus, bool* stopped) {
  if (stopped != nullptr) *stopped = rc == kStatusStopped;
  // A request to stop during a busy printer's poll is no failure of it.
  if (rc == kStatusStopped) return 0;
  if (rc != 0) {
    LogFailure(kMsgCommandErrorGetSerial, kMsgFailed);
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
    LogErrorMessage(refusal);
    return 0;
  }
  return 1;
}

int UpdateDialog::WakeUpPrinter(PrinterPort& port, bool* stopped) {
  StatusSession session;
  const std::int32_t rc = WaitUntilAwake(port, session, &stop_);
  if (stopped != nullptr) *stopped = rc == kStatusStopped;
  return rc == 0 ? 1 : 0;
}

int UpdateDialog::ChangeToLoaderMode(PrinterPort& port) {
  if (!port.CmdEnterLoaderMode()) {
    LogFailure(kMsgCommandErrorChangeMode, kMsgFailed);
    return 0;
  }
  // Read anew for every printer, so the setting can change between runs.
  const TimerSetting settle = ReadLoaderTimer(environment_.modulePath);
  NoteTimerDefault(kLoaderTimerKey, settle, loaderTimerNoted_);
  const std::uint32_t settleMs = settle.ms;
  auto progress = OpenPhaseProgress(clock_, kStrCaptionInitializing, settleMs);
  WaitWithProgress(settleMs, progress.get(), kLoaderSettleStepMs);
  progress->SetPosition(100);
  return 1;
}

int UpdateDialog::ResetMode(PrinterPort& port) {
  const bool reset = port.CmdResetLoaderMode();
  if (!reset) LogFailure(kMsgCommandErrorResetLoaderMode, kMsgFailed);
  port.ClosePrinter();
  return reset ? 1 : 0;
}

void UpdateDialog::NoteTimerDefault(const char* key, const TimerSetting& setting, std::atomic<bool>& said) {
  if (setting.source != TimerSource::kNotANumber && setting.source != TimerSource::kOutOfRange) return;
  if (environment_.console == nullptr || said.exchange(true)) return;
  const std::string name = ProgramName(environment_.modulePath);
  const bool loader = std::string_view(key) == kLoaderTimerKey;
  const std::string why = setting.source == TimerSource::kNotANumber ? "is not a number"
                          : loader ? "is outside 0 to " + std::to_string(kMaxLoaderTimerSeconds) + " seconds"
                                   : "is negative or too large";
  environment_.console->ErrLine(EscapeForTerminal(name) + ": DLQJ417.ini: " + key + "=" +
                                EscapeForTerminal(setting.written) + " " + why + "; the default of " +
                                std::to_string(kDefaultTimerSeconds) + " seconds is used");
}

void UpdateDialog::WaitWithProgress(std::uint32_t ms, ProgressDialog* progress, std::uint32_t stepMs) {
  if (progress == nullptr) {
    clock_.Sleep(ms);
    return;
  }
  if (stepMs == 0) stepMs = 100;
  for (std::uint32_t n = ms / stepMs; n > 0; --n) {
    clock_.Sleep(stepMs);
    progress->AdvanceByTime();
  }
}

}  // namespace qj
