// The update run: find the printers, read every serial, choose the printers
// to update, run the per-printer phases in their fixed order, stop at the
// first failure, wait the reset time and end the main dialog.
//
// How the calls go:
//   OnDownload
//     DiscoverPrinters         CountPrinters, then per printer
//                              ReadSerialAndStatus                (mode_phases)
//                              with --parallel, every printer read at once
//                              first                       (parallel_discovery)
//     UpdateSelectedPrinters   the printers chosen, then the reset wait
//       UpdatePrintersSideBySide   with --parallel, several at a time  (fleet_run)
//       UpdatePrinter          per printer:
//         EnterLoaderMode      WakeUpPrinter, ChangeToLoaderMode  (mode_phases)
//         WorkInLoaderMode     CheckVersionBefore, CheckVersionAfter (version_check)
//                              TransferImages                     (image_transfer)
//         LeaveLoaderMode      ResetMode, whenever loader mode was entered
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diag/log_file.h"
#include "diag/settings_file.h"
#include "res/dialog_templates.h"
#include "res/message_ids.h"
#include "update/command_line.h"
#include "update/parallel_discovery.h"
#include "update/phase_messages.h"
#include "update/phase_progress.h"
#include "update/run_status.h"
#include "update/update_dialog.h"

namespace qj {
namespace {

// Pause between closing the port after the mode change and reopening it.
constexpr std::uint32_t kReopenPauseMs = 100;

void LogInfoText(const std::string& text) { LogInfo("%s", text.c_str()); }

// The printers that a stopped run did not start, as the interrupted line
// names them ("2, 3"), or "-" when every chosen printer had begun.
std::string NotStartedText(const std::vector<int>& numbers) {
  if (numbers.empty()) return "-";
  std::string text = std::to_string(numbers.front());
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    text += ", ";
    text += std::to_string(numbers[i]);
  }
  return text;
}

}  // namespace

void UpdateDialog::OnDownload() {
  SetDownloadEnabled(false);
  ClearReportedTexts();
  UpdateData(false);
  runStatus_ = kRunStoppedInDiscovery;

  const int targetPrinter = TargetPrinterFromArguments(environment_.operands);
  if (targetPrinter >= 1) LogInfoText(LoadAndFormat(kMsgTargetPrinter, targetPrinter));

  PrinterPort port(environment_.usb, clock_);
  std::vector<std::string> serialList;
  // The run's own message lines, outside every printer's update, are told
  // to the observer too.
  const ObservedRun observedRun(observer_);
  observer_.FindingPrinters();
  if (DiscoverPrinters(port, targetPrinter, serialList)) {
    UpdateSelectedPrinters(port, targetPrinter, serialList);
  }

  // Whichever way the run ended, no image buffer outlives it and the dialog
  // ends, so that start-up goes on to its end line.
  imageSet.ReleaseImages();
  SetDownloadEnabled(true);
  GotoDlgCtrl(kIdcDownload);
  EndDialog(0);
}

bool UpdateDialog::DiscoverPrinters(PrinterPort& port, int targetPrinter, std::vector<std::string>& serialList) {
  int count = 0;
  if (!CountPrinters(port, &count)) return false;
  std::vector<int> chosen;
  for (int k = 1; k <= count; ++k) {
    if (targetPrinter == 0 || targetPrinter == k) chosen.push_back(k);
  }
  observer_.PrintersCounted(port.deviceList(), chosen);
  if (targetPrinter >= 1 && count < targetPrinter) {
    LogFailure(kMsgNoTargetNumberPrinter, kMsgPrinterNotConnected);
    return false;
  }
  ChoosePrinters(chosen);
  // --- discovery side by side (parallel_discovery): with --parallel every
  // printer is read at once; the loop below judges the readings in order.
  std::vector<StatusReading> readings;
  if (RunsSideBySide(environment_.parallelPrinters, targetPrinter) && environment_.usb.ServesPrintersSideBySide()) {
    readings = ReadStatusesSideBySide(environment_.usb, clock_, port.deviceList(), environment_.parallelPrinters,
                                      stop_);
  }
  // ---
  for (int j = 0; j < count; ++j) {
    // Nothing has been changed yet: a request to stop ends the run here.
    if (stop_.Requested()) {
      EndInterrupted();
      return false;
    }
    // Without a target every printer must be idle and free of errors; with
    // one, only the target is checked and the others only give their serial.
    const bool checkStatus = targetPrinter == 0 || targetPrinter == j + 1;
    std::string serial;
    bool stopped = false;
    bool read = false;
    if (static_cast<std::size_t>(j) < readings.size() && readings[static_cast<std::size_t>(j)].begun) {
      const StatusReading& reading = readings[static_cast<std::size_t>(j)];
      if (!reading.opened) {
        LogFailure(kMsgPortOpenErrorGetSerial, kMsgPrinterNotConnected);
        return false;
      }
      read = JudgeSerialAndStatus(reading.rc, reading.status, serial, checkStatus, &stopped);
    } else {
      if (!port.OpenPrinter(static_cast<std::uint32_t>(j))) {
        LogFailure(kMsgPortOpenErrorGetSerial, kMsgPrinterNotConnected);
        return false;
      }
      read = ReadSerialAndStatus(port, serial, checkStatus, &stopped);
    }
    if (stopped) {
      EndInterrupted();
      return false;
    }
    observer_.SerialRead(j + 1, serial, read);
    if (!read) return false;
    port.ClosePrinter();
    serialList.push_back(serial);
  }
  LogInfoText(LoadAndFormat(kMsgPrinterNumber, count));
  for (std::size_t i = 0; i < serialList.size(); ++i) {
    LogPlain("%s", LoadAndFormat(kMsgPrinterSerial, static_cast<int>(i + 1), serialList[i]).c_str());
  }
  // The printers that are only read go back to their system drivers now,
  // not when the run ends.
  for (int j = 0; j < count; ++j) {
    if (targetPrinter >= 1 && targetPrinter != j + 1) port.LetGoOfPrinter(static_cast<std::uint32_t>(j));
  }
  return true;
}

void UpdateDialog::UpdateSelectedPrinters(PrinterPort& port, int targetPrinter,
                                          const std::vector<std::string>& serialList) {
  std::vector<std::uint32_t> selected;
  if (targetPrinter >= 1) {
    selected.push_back(static_cast<std::uint32_t>(targetPrinter - 1));
  } else {
    for (std::uint32_t k = 0; k < serialList.size(); ++k) selected.push_back(k);
  }
  runStatus_ = kRunPrinterFailed;

  bool lastSucceeded = true;
  if (RunsSideBySide(environment_.parallelPrinters, targetPrinter)) {
    const std::vector<PrinterReport> reports =
        UpdatePrintersSideBySide(port, selected, serialList, environment_.parallelPrinters);
    for (const PrinterReport& report : reports) {
      if (!report.succeeded()) lastSucceeded = false;
    }
  } else {
    for (std::size_t i = 0; i < selected.size() && lastSucceeded; ++i) {
      // A request to stop lets no new printer begin.
      if (stop_.Requested()) break;
      const std::uint32_t k = selected[i];
      lastSucceeded =
          UpdatePrinter(port, k, serialList[k], ImageLoading::kPerPrinter, FormTexts::kShowAtOnce).succeeded();
    }
  }

  // Every printer has left loader mode: a request to stop, before the final
  // wait or during it, ends the run at once.
  if (!stop_.Requested()) {
    const TimerSetting reset = ReadResetTimer(environment_.modulePath);
    NoteTimerDefault(kResetTimerKey, reset, resetTimerNoted_);
    const std::uint32_t resetMs = reset.ms;
    observer_.FinalWait(resetMs);
    if (resetMs > 0) clock_.SleepUnlessStopped(resetMs, stop_);
  }
  if (stop_.Requested()) {
    EndInterrupted();
    return;
  }
  if (lastSucceeded) {
    runStatus_ = kRunSucceeded;
    LogInfoMessage(kMsgSuccess);
  }
}

void UpdateDialog::EndInterrupted() {
  runStatus_ = ExitCodeOfStop(stop_.Reason());
  std::vector<int> notStarted;
  {
    std::lock_guard<std::mutex> hold(notStartedLock_);
    if (interruptedLogged_) return;
    interruptedLogged_ = true;
    notStarted = notStarted_;
  }
  LogError("%s", LoadAndFormat(kMsgInterrupted, NotStartedText(notStarted)).c_str());
  ObservedRun::NoteMessage(kMsgInterrupted, 'E');
}

void UpdateDialog::ChoosePrinters(const std::vector<int>& numbers) {
  std::lock_guard<std::mutex> hold(notStartedLock_);
  notStarted_ = numbers;
}

void UpdateDialog::PrinterBegins(int number) {
  std::lock_guard<std::mutex> hold(notStartedLock_);
  notStarted_.erase(std::remove(notStarted_.begin(), notStarted_.end(), number), notStarted_.end());
}

void UpdateDialog::PrinterNotBegun(int number) {
  std::lock_guard<std::mutex> hold(notStartedLock_);
  notStarted_.insert(std::upper_bound(notStarted_.begin(), notStarted_.end(), number), number);
}

struct UpdateDialog::PrinterUpdate {
  PrinterUpdate(RunObserver& o, int n, ImageLoading i, FormTexts f) : observer(o), number(n), images(i), form(f) {}

  RunObserver& observer;
  const int number;
  const ImageLoading images;
  const FormTexts form;
  PrinterPhase current = PrinterPhase::kOpening;
  bool alreadyNewest = false;
  // A request to stop came before the command into loader mode.
  bool stoppedBeforeWindow = false;
  // The transfer's dialog, which the after-check borrows and the end of the
  // update moves to 100.
  std::unique_ptr<ProgressDialog> transferProgress;
  PrinterReport report;
  // From the command into loader mode to the end of the printer's update.
  std::optional<CriticalWindow> window;

  void Phase(PrinterPhase next) {
    current = next;
    observer.PhaseChanged(number, next);
  }
};

PrinterReport UpdateDialog::UpdatePrinter(PrinterPort& port, std::uint32_t index, const std::string& serial,
                                          ImageLoading images, FormTexts form) {
  PrinterUpdate update{observer_, static_cast<int>(index) + 1, images, form};
  update.report.started = true;
  PrinterBegins(update.number);
  // The progress dialogs of this printer's phases report to the observer.
  ObservedPrinter observed(observer_, update.number);
  observer_.PrinterStarted(update.number, serial);
  LogInfoText(LoadAndFormat(kMsgSerialStart, serial));
  LogTraceMessage(kMsgStartDownload);

  bool result = false;
  PrinterPhase failedIn = PrinterPhase::kOpening;
  if (EnterLoaderMode(port, index, serial, update)) {
    result = WorkInLoaderMode(port, update);
    // What failed first is reported, also when leaving loader mode fails too.
    failedIn = update.current;
    // Loader mode is left whenever it was entered, whatever happened since.
    if (!LeaveLoaderMode(port, update)) {
      if (result) failedIn = PrinterPhase::kLeavingLoaderMode;
      result = false;
    }
  } else {
    failedIn = update.current;
  }
  if (result && update.transferProgress) update.transferProgress->SetPosition(100);
  update.transferProgress.reset();
  LogInfoText(LoadAndFormat(kMsgSerialEnd, serial));

  PrinterReport& report = update.report;
  report.outcome = PrinterOutcome::kFailed;
  if (result) report.outcome = update.alreadyNewest ? PrinterOutcome::kAlreadyNewest : PrinterOutcome::kUpdated;
  if (update.stoppedBeforeWindow) {
    // Nothing was changed: the printer is one the run did not start.
    report.started = false;
    report.outcome = PrinterOutcome::kNotStarted;
    PrinterNotBegun(update.number);
  }
  report.failedIn = failedIn;
  observer_.PrinterEnded(update.number, report.outcome, failedIn);
  return std::move(report);
}

bool UpdateDialog::EnterLoaderMode(PrinterPort& port, std::uint32_t index, const std::string& serial,
                                   PrinterUpdate& update) {
  bool switched = false;
  if (!port.OpenPrinter(index)) {
    LogFailure(kMsgPortOpenErrorChangeMode, kMsgPrinterNotConnected);
  } else {
    update.Phase(PrinterPhase::kWakingUp);
    bool stopped = false;
    if (!WakeUpPrinter(port, &stopped)) {
      if (stopped) {
        update.stoppedBeforeWindow = true;
      } else {
        LogFailure(kMsgCommandErrorBeforeWakeup, kMsgFailed);
      }
    } else if (!windows_.EnterUnlessStopped(update.number, serial, stop_)) {
      // The last look at the requests before the command into loader mode,
      // one step with the window's opening: after a request has been told
      // that no printer is in loader mode, none enters it.
      update.stoppedBeforeWindow = true;
    } else {
      update.window.emplace(windows_, update.number);
      update.Phase(PrinterPhase::kEnteringLoaderMode);
      switched = ChangeToLoaderMode(port) == 1;
    }
  }
  // The printer re-enumerates as a loader: close, pause, open it again.
  port.ClosePrinter();
  clock_.Sleep(kReopenPauseMs);
  if (!switched) return false;
  if (!port.OpenPrinter(index)) {
    LogFailure(kMsgPortOpenErrorDownload, kMsgPrinterNotConnected);
    return false;
  }
  LogTraceMessage(kMsgChangeLoaderMode);
  return true;
}

bool UpdateDialog::WorkInLoaderMode(PrinterPort& port, PrinterUpdate& update) {
  update.Phase(PrinterPhase::kCheckingVersions);
  if (CheckVersionBefore(port, &update.alreadyNewest, update.report, update.form) != 1) return false;
  if (update.alreadyNewest) return true;

  update.Phase(PrinterPhase::kSendingImages);
  const bool perPrinter = update.images == ImageLoading::kPerPrinter;
  bool sent = perPrinter ? imageSet.LoadImages() == 1 : runImagesLoaded_;
  if (!sent) {
    LogErrorMessage(kMsgFailed);
  } else {
    update.transferProgress =
        OpenPhaseProgress(clock_, kStrCaptionUpgrade, MsFromTenths(imageSet.expectedTransferTime()));
    // What the printer held and that its data is about to be replaced is on
    // the disk before the first image is announced.
    SyncLog();
    sent = TransferImages(port, update.transferProgress.get()) == 1;
  }
  if (perPrinter) imageSet.ReleaseImages();
  if (!sent) return false;

  update.Phase(PrinterPhase::kVerifying);
  const bool verified = CheckVersionAfter(port, update.transferProgress.get(), update.report, update.form) == 1;
  SyncLog();
  return verified;
}

bool UpdateDialog::LeaveLoaderMode(PrinterPort& port, PrinterUpdate& update) {
  update.Phase(PrinterPhase::kLeavingLoaderMode);
  return ResetMode(port) == 1;
}

}  // namespace qj
