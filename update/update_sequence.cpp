// The update run: find the printers, read every serial, choose the printers
// to update, run the per-printer phases in their fixed order, stop at the
// first failure, wait the reset time and end the main dialog.
//
// How the calls go:
//   OnDownload
//     DiscoverPrinters         CountPrinters, then per printer
//                              ReadSerialAndStatus                (mode_phases)
//     UpdateSelectedPrinters   the printers chosen, then the reset wait
//       UpdatePrintersSideBySide   with --parallel, several at a time  (fleet_run)
//       UpdatePrinter          per printer, the phases in order:
//         WakeUpPrinter, ChangeToLoaderMode, ResetMode            (mode_phases)
//         CheckVersionBefore, CheckVersionAfter                   (version_check)
//         TransferImages                                          (image_transfer)
#include <memory>

#include "diag/log_file.h"
#include "diag/settings_file.h"
#include "res/dialog_templates.h"
#include "res/message_ids.h"
#include "ui/update_dialog.h"
#include "update/command_line.h"
#include "update/phase_messages.h"
#include "update/phase_progress.h"
#include "update/run_status.h"

namespace qj {
namespace {

// Pause between closing the port after the mode change and reopening it.
constexpr std::uint32_t kReopenPauseMs = 100;

void LogInfoText(const std::string& text) { LogInfo("%s", text.c_str()); }

}  // namespace

void UpdateDialog::OnDownload() {
  SetDownloadEnabled(false);
  ClearReportedTexts();
  UpdateData(false);
  runStatus_ = kRunStoppedInDiscovery;

  const int targetPrinter = TargetPrinterFromArguments(environment_.arguments);
  if (targetPrinter >= 1) LogInfoText(LoadAndFormat(kMsgTargetPrinter, targetPrinter));

  PrinterPort port(environment_.usb, clock_);
  std::vector<std::string> serialList;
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
  if (targetPrinter >= 1 && count < targetPrinter) {
    LogFailure(kMsgNoTargetNumberPrinter, kMsgPrinterNotConnected);
    return false;
  }
  for (int j = 0; j < count; ++j) {
    if (!port.OpenPrinter(static_cast<std::uint32_t>(j))) {
      LogFailure(kMsgPortOpenErrorGetSerial, kMsgPrinterNotConnected);
      return false;
    }
    // Without a target every printer must be idle and free of errors; with
    // one, only the target is checked and the others only give their serial.
    const bool checkStatus = targetPrinter == 0 || targetPrinter == j + 1;
    std::string serial;
    if (!ReadSerialAndStatus(port, serial, checkStatus)) return false;
    port.ClosePrinter();
    serialList.push_back(serial);
  }
  LogInfoText(LoadAndFormat(kMsgPrinterNumber, count));
  for (std::size_t i = 0; i < serialList.size(); ++i) {
    LogPlain("%s", LoadAndFormat(kMsgPrinterSerial, static_cast<int>(i + 1), serialList[i]).c_str());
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
  // A printer chosen by number is updated as the run always did it.
  if (environment_.parallelPrinters > 0 && targetPrinter == 0) {
    lastSucceeded = UpdatePrintersSideBySide(port, selected, serialList, environment_.parallelPrinters);
  } else {
    for (std::uint32_t k : selected) {
      lastSucceeded = UpdatePrinter(port, k, serialList[k], ImageLoading::kPerPrinter);
      if (!lastSucceeded) break;
    }
  }

  const std::uint32_t resetMs = ReadResetTimerMs(environment_.modulePath);
  observer_.FinalWait(resetMs);
  if (resetMs > 0) clock_.Sleep(resetMs);
  if (lastSucceeded) {
    runStatus_ = kRunSucceeded;
    LogInfoMessage(kMsgSuccess);
  }
}

bool UpdateDialog::UpdatePrinter(PrinterPort& port, std::uint32_t index, const std::string& serial,
                                 ImageLoading images) {
  const int number = static_cast<int>(index) + 1;
  // The progress dialogs of this printer's phases report to the observer.
  ObservedPrinter observed(observer_, number);
  PrinterPhase current = PrinterPhase::kOpening;
  const auto phase = [&](PrinterPhase next) {
    current = next;
    observer_.PhaseChanged(number, next);
  };
  observer_.PrinterStarted(number, serial);

  LogInfoText(LoadAndFormat(kMsgSerialStart, serial));
  LogTraceMessage(kMsgStartDownload);
  bool loaderModeEntered = false;
  bool alreadyNewest = false;
  std::unique_ptr<ProgressDialog> transferProgress;

  bool result = false;
  if (!port.OpenPrinter(index)) {
    LogFailure(kMsgPortOpenErrorChangeMode, kMsgPrinterNotConnected);
  } else {
    phase(PrinterPhase::kWakingUp);
    if (!WakeUpPrinter(port)) {
      LogFailure(kMsgCommandErrorBeforeWakeup, kMsgFailed);
    } else {
      phase(PrinterPhase::kEnteringLoaderMode);
      result = ChangeToLoaderMode(port) == 1;
    }
  }
  // The printer re-enumerates as a loader: close, pause, open it again.
  port.ClosePrinter();
  clock_.Sleep(kReopenPauseMs);

  if (result) {
    if (!port.OpenPrinter(index)) {
      LogFailure(kMsgPortOpenErrorDownload, kMsgPrinterNotConnected);
      result = false;
    } else {
      loaderModeEntered = true;
      LogTraceMessage(kMsgChangeLoaderMode);
    }
  }
  if (result) {
    phase(PrinterPhase::kCheckingVersions);
    result = CheckVersionBefore(port, &alreadyNewest) == 1;
  }
  if (result && !alreadyNewest) {
    phase(PrinterPhase::kSendingImages);
    result = images == ImageLoading::kPerPrinter ? imageSet.LoadImages() == 1 : runImagesLoaded_;
    if (!result) LogErrorMessage(kMsgFailed);
    if (result) {
      transferProgress =
          OpenPhaseProgress(clock_, kStrCaptionUpgrade, MsFromTenths(imageSet.expectedTransferTime()));
      result = TransferImages(port, transferProgress.get()) == 1;
    }
    if (images == ImageLoading::kPerPrinter) imageSet.ReleaseImages();
    if (result) {
      phase(PrinterPhase::kVerifying);
      result = CheckVersionAfter(port, transferProgress.get()) == 1;
    }
  }
  // What failed first is reported, also when leaving loader mode fails too.
  PrinterPhase failedIn = current;
  // Loader mode is left whenever it was entered, whatever happened since.
  if (loaderModeEntered) {
    phase(PrinterPhase::kLeavingLoaderMode);
    if (ResetMode(port) == 0) {
      if (result) failedIn = PrinterPhase::kLeavingLoaderMode;
      result = false;
    }
  }
  if (result && transferProgress) transferProgress->SetPosition(100);
  transferProgress.reset();
  LogInfoText(LoadAndFormat(kMsgSerialEnd, serial));
  PrinterOutcome outcome = PrinterOutcome::kFailed;
  if (result) outcome = alreadyNewest ? PrinterOutcome::kAlreadyNewest : PrinterOutcome::kUpdated;
  observer_.PrinterEnded(number, outcome, failedIn);
  return result;
}

}  // namespace qj
