// One printer's update, from its start line to its end line:
//   Run
//     EnterLoaderMode      WakeUpPrinter, ChangeToLoaderMode  (mode_phases)
//     WorkInLoaderMode     CheckVersionBefore, CheckVersionAfter (version_check)
//                          TransferImages                     (image_transfer)
//     LeaveLoaderMode      ResetMode, whenever loader mode was entered
#include "update/printer_update.h"

#include <algorithm>
#include <utility>

#include "diag/log_file.h"
#include "platform/module_path.h"
#include "platform/outside_text.h"
#include "res/dialog_templates.h"
#include "res/message_ids.h"
#include "update/phase_messages.h"
#include "update/phase_progress.h"

namespace qj {
namespace {

// Pause between closing the port after the mode change and reopening it.
constexpr std::uint32_t kReopenPauseMs = 100;

void LogInfoText(const std::string& text) { LogText(LogLevel::kInfo, text); }

}  // namespace

void UnstartedPrinters::Choose(const std::vector<int>& numbers) {
  std::lock_guard<std::mutex> hold(lock_);
  numbers_ = numbers;
}

void UnstartedPrinters::Begins(int number) {
  std::lock_guard<std::mutex> hold(lock_);
  numbers_.erase(std::remove(numbers_.begin(), numbers_.end(), number), numbers_.end());
}

void UnstartedPrinters::NotBegun(int number) {
  std::lock_guard<std::mutex> hold(lock_);
  numbers_.insert(std::upper_bound(numbers_.begin(), numbers_.end(), number), number);
}

std::optional<std::vector<int>> UnstartedPrinters::TakeForInterruptedLine() {
  std::lock_guard<std::mutex> hold(lock_);
  if (taken_) return std::nullopt;
  taken_ = true;
  return numbers_;
}

void NoteTimerDefault(PrinterRun& run, const char* key, const TimerSetting& setting, std::atomic<bool>& said) {
  if (setting.source != TimerSource::kNotANumber && setting.source != TimerSource::kOutOfRange) return;
  if (run.console == nullptr || said.exchange(true)) return;
  const std::string name = ProgramName(run.modulePath);
  const bool loader = std::string_view(key) == kLoaderTimerKey;
  const std::string why = setting.source == TimerSource::kNotANumber ? "is not a number"
                          : loader ? "is outside 0 to " + std::to_string(kMaxLoaderTimerSeconds) + " seconds"
                                   : "is negative or too large";
  run.console->ErrLine(EscapeForTerminal(name) + ": DLQJ417.ini: " + key + "=" + EscapeForTerminal(setting.written) +
                       " " + why + "; the default of " + std::to_string(kDefaultTimerSeconds) + " seconds is used");
}

PrinterUpdate::PrinterUpdate(PrinterRun& run, PrinterPort& port, std::uint32_t index, std::string serial,
                             PrinterWatch watch, ImageLoading images, TextsShown shown)
    : run_(run),
      port_(port),
      index_(index),
      serial_(std::move(serial)),
      watch_(watch),
      number_(watch ? watch.printer : static_cast<int>(index) + 1),
      images_(images),
      shown_(std::move(shown)) {}

PrinterUpdate::~PrinterUpdate() = default;

std::unique_ptr<ProgressDialog> PrinterUpdate::OpenProgress(unsigned int captionId, std::uint32_t durationMs) const {
  return OpenPhaseProgress(run_.clock, captionId, durationMs, watch_);
}

void PrinterUpdate::Phase(PrinterPhase next) {
  current_ = next;
  if (watch_) watch_.observer->PhaseChanged(watch_.printer, next);
}

PrinterReport PrinterUpdate::Run() {
  const int number = number_;
  report_.started = true;
  run_.unstarted.Begins(number);
  if (watch_) watch_.observer->PrinterStarted(watch_.printer, serial_);
  LogInfoText(LoadAndFormat(kMsgSerialStart, serial_));
  LogTraceMessage(watch_, kMsgStartDownload);

  bool result = false;
  PrinterPhase failedIn = PrinterPhase::kOpening;
  if (EnterLoaderMode()) {
    result = WorkInLoaderMode();
    // What failed first is reported, also when leaving loader mode fails too.
    failedIn = current_;
    // Loader mode is left whenever it was entered, whatever happened since.
    if (!LeaveLoaderMode()) {
      if (result) failedIn = PrinterPhase::kLeavingLoaderMode;
      result = false;
    }
  } else {
    failedIn = current_;
  }
  if (result && transferProgress_) transferProgress_->SetPosition(100);
  transferProgress_.reset();
  LogInfoText(LoadAndFormat(kMsgSerialEnd, serial_));

  report_.outcome = PrinterOutcome::kFailed;
  if (result) report_.outcome = alreadyNewest_ ? PrinterOutcome::kAlreadyNewest : PrinterOutcome::kUpdated;
  if (stoppedBeforeWindow_) {
    // Nothing was changed: the printer is one the run did not start.
    report_.started = false;
    report_.outcome = PrinterOutcome::kNotStarted;
    run_.unstarted.NotBegun(number);
  }
  report_.failedIn = failedIn;
  if (watch_) watch_.observer->PrinterEnded(watch_.printer, report_.outcome, failedIn);
  // The printer's update has ended: so has its critical window.
  window_.reset();
  return report_;
}

bool PrinterUpdate::EnterLoaderMode() {
  const int number = number_;
  bool switched = false;
  if (!port_.OpenPrinter(index_)) {
    LogFailure(watch_, kMsgPortOpenErrorChangeMode, kMsgPrinterNotConnected);
  } else {
    Phase(PrinterPhase::kWakingUp);
    bool stopped = false;
    if (!WakeUpPrinter(&stopped)) {
      if (stopped) {
        stoppedBeforeWindow_ = true;
      } else {
        LogFailure(watch_, kMsgCommandErrorBeforeWakeup, kMsgFailed);
      }
    } else if (!run_.windows.EnterUnlessStopped(number, serial_, run_.stop)) {
      // The last look at the requests before the command into loader mode,
      // one step with the window's opening: after a request has been told
      // that no printer is in loader mode, none enters it.
      stoppedBeforeWindow_ = true;
    } else {
      window_.emplace(run_.windows, number);
      Phase(PrinterPhase::kEnteringLoaderMode);
      switched = ChangeToLoaderMode() == 1;
    }
  }
  // The printer re-enumerates as a loader: close, pause, open it again.
  port_.ClosePrinter();
  run_.clock.Sleep(kReopenPauseMs);
  if (!switched) return false;
  if (!port_.OpenPrinter(index_)) {
    LogFailure(watch_, kMsgPortOpenErrorDownload, kMsgPrinterNotConnected);
    return false;
  }
  LogTraceMessage(watch_, kMsgChangeLoaderMode);
  return true;
}

bool PrinterUpdate::WorkInLoaderMode() {
  Phase(PrinterPhase::kCheckingVersions);
  if (CheckVersionBefore(&alreadyNewest_) != 1) return false;
  if (alreadyNewest_) return true;

  Phase(PrinterPhase::kSendingImages);
  FirmwareImageSet& images = run_.imageSet;
  const bool perPrinter = images_ == ImageLoading::kPerPrinter;
  bool sent = perPrinter ? images.LoadImages() == 1 : images_ == ImageLoading::kLoadedForRun;
  if (!sent) {
    LogErrorMessage(watch_, kMsgFailed);
  } else {
    transferProgress_ = OpenProgress(kStrCaptionUpgrade, MsFromTenths(images.expectedTransferTime()));
    // What the printer held and that its data is about to be replaced is on
    // the disk before the first image is announced.
    SyncLog();
    sent = TransferImages(transferProgress_.get()) == 1;
  }
  if (perPrinter) images.ReleaseImages();
  if (!sent) return false;

  Phase(PrinterPhase::kVerifying);
  const bool verified = CheckVersionAfter(transferProgress_.get()) == 1;
  SyncLog();
  return verified;
}

bool PrinterUpdate::LeaveLoaderMode() {
  Phase(PrinterPhase::kLeavingLoaderMode);
  return ResetMode() == 1;
}

}  // namespace qj
