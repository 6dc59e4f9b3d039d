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
//     WatchForPrinters         with --watch, every printer as it appears (watch_run)
//     UpdateSelectedPrinters   the printers chosen, then the reset wait
//       UpdatePrintersSideBySide   with --parallel, several at a time  (fleet_run)
//       PrinterUpdate::Run     per printer, one after the other   (printer_update)
#include <optional>
#include <string>
#include <vector>

#include "diag/log_file.h"
#include "diag/settings_file.h"
#include "platform/window/window.h"
#include "res/dialog_templates.h"
#include "res/message_ids.h"
#include "update/fleet_run.h"
#include "update/parallel_discovery.h"
#include "update/phase_messages.h"
#include "update/phase_progress.h"
#include "update/run_status.h"
#include "update/update_dialog.h"
#include "update/watch_run.h"

namespace qj {
namespace {

void LogInfoText(const std::string& text) { LogText(LogLevel::kInfo, text); }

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

void HandleThisThreadsMessages() {
  Message message;
  while (PeekMessage(message)) DispatchMessage(message);
}

}  // namespace

void UpdateDialog::OnDownload() {
  SetDownloadEnabled(false);
  ClearReportedTexts();
  UpdateData(false);
  runStatus_ = kRunStoppedInDiscovery;

  // What the run was asked for: which printer, how many side by side.
  const int targetPrinter = request_.TargetPrinter();
  const std::uint32_t atOnce = request_.ParallelPrinters();
  if (targetPrinter >= 1) LogInfoText(LoadAndFormat(kMsgTargetPrinter, targetPrinter));

  PrinterPort port(environment_.usb, clock_);
  std::vector<std::string> serialList;
  // The run's own message lines, outside every printer's update, are told
  // to the observer too.
  watch_ = PrinterWatch{&observer_, 0};
  observer_.FindingPrinters();
  if (request_.Watch()) {
    WatchForPrinters();
  } else if (DiscoverPrinters(port, targetPrinter, serialList)) {
    UpdateSelectedPrinters(port, targetPrinter, atOnce, serialList);
  }
  watch_ = PrinterWatch{};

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
    LogFailure(watch_, kMsgNoTargetNumberPrinter, kMsgPrinterNotConnected);
    return false;
  }
  run_.unstarted.Choose(chosen);
  // Side by side, every printer is read at once (parallel_discovery); the
  // loop below judges the readings in enumeration order, so the log is that
  // of a run that reads them one after the other.
  std::vector<StatusReading> readings;
  if (request_.SideBySide() && environment_.usb.ServesPrintersSideBySide()) {
    readings = ReadStatusesSideBySide(environment_.usb, clock_, port.deviceList(), request_.ParallelPrinters(),
                                      stop_);
  }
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
        LogFailure(watch_, kMsgPortOpenErrorGetSerial, kMsgPrinterNotConnected);
        return false;
      }
      read = JudgeSerialAndStatus(reading.rc, reading.status, serial, checkStatus, &stopped);
    } else {
      if (!port.OpenPrinter(static_cast<std::uint32_t>(j))) {
        LogFailure(watch_, kMsgPortOpenErrorGetSerial, kMsgPrinterNotConnected);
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
    LogText(LogLevel::kPlain, LoadAndFormat(kMsgPrinterSerial, static_cast<int>(i + 1), serialList[i]));
  }
  // The printers that are only read go back to their system drivers now,
  // not when the run ends.
  for (int j = 0; j < count; ++j) {
    if (targetPrinter >= 1 && targetPrinter != j + 1) port.LetGoOfPrinter(static_cast<std::uint32_t>(j));
  }
  return true;
}

void UpdateDialog::UpdateSelectedPrinters(PrinterPort& port, int targetPrinter, std::uint32_t atOnce,
                                          const std::vector<std::string>& serialList) {
  std::vector<std::uint32_t> selected;
  if (targetPrinter >= 1) {
    selected.push_back(static_cast<std::uint32_t>(targetPrinter - 1));
  } else {
    for (std::uint32_t k = 0; k < serialList.size(); ++k) selected.push_back(k);
  }
  runStatus_ = kRunPrinterFailed;

  bool lastSucceeded = true;
  if (request_.SideBySide()) {
    // The workers never touch the form; the main thread takes its own
    // window messages (the end of the session, on Windows) while it waits.
    const std::vector<PrinterReport> reports = UpdatePrintersSideBySide(
        run_, port.deviceList(), selected, serialList, atOnce, [this](bool allEnded) {
          ShowSessionEndBlock();
          if (!allEnded) HandleThisThreadsMessages();
        });
    ShowLastReportedTexts(reports);
    for (const PrinterReport& report : reports) {
      if (!report.succeeded()) lastSucceeded = false;
    }
  } else {
    const PrinterWatch runWatch = watch_;
    for (std::size_t i = 0; i < selected.size() && lastSucceeded; ++i) {
      // A request to stop lets no new printer begin.
      if (stop_.Requested()) break;
      const std::uint32_t k = selected[i];
      // The lines of the dialog's thread are this printer's while it runs.
      watch_ = PrinterWatch{&observer_, static_cast<int>(k) + 1};
      lastSucceeded = PrinterUpdate(run_, port, k, serialList[k], watch_, PrinterUpdate::ImageLoading::kPerPrinter,
                                    IntoTheForm())
                          .Run()
                          .succeeded();
      watch_ = runWatch;
    }
  }

  // Every printer has left loader mode: a request to stop, before the final
  // wait or during it, ends the run at once.
  if (!stop_.Requested()) {
    const TimerSetting reset = ReadResetTimer(run_.modulePath);
    NoteTimerDefault(run_, kResetTimerKey, reset, run_.resetTimerNoted);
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
    LogInfoMessage(watch_, kMsgSuccess);
  }
}

void UpdateDialog::WatchForPrinters() {
  // The workers never touch the form; the main thread takes its own window
  // messages (the end of the session, on Windows) while it looks and waits.
  const std::uint32_t atOnce =
      request_.ParallelPrinters() == 0 ? kAllPrintersSideBySide : request_.ParallelPrinters();
  const WatchTally tally = WatchPrinters(run_, atOnce, [this](bool allEnded) {
    ShowSessionEndBlock();
    if (!allEnded) HandleThisThreadsMessages();
  });
  // A request to stop is this mode's normal end.
  if (tally.appeared == 0) {
    runStatus_ = kRunStoppedInDiscovery;
    LogFailure(watch_, kMsgPortOpenErrorCheckPrinters, kMsgPrinterNotConnected);
  } else {
    runStatus_ = tally.failed > 0 ? kRunPrinterFailed : kRunSucceeded;
  }
}

void UpdateDialog::EndInterrupted() {
  runStatus_ = ExitCodeOfStop(stop_.Reason());
  const std::optional<std::vector<int>> notStarted = run_.unstarted.TakeForInterruptedLine();
  if (!notStarted) return;
  LogText(LogLevel::kError, LoadAndFormat(kMsgInterrupted, NotStartedText(*notStarted)));
  watch_.MessageLogged(kMsgInterrupted, 'E');
}

void UpdateDialog::ShowLastReportedTexts(const std::vector<PrinterReport>& reports) {
  const PrinterReport::Check* before = nullptr;
  const PrinterReport::Check* after = nullptr;
  for (const PrinterReport& report : reports) {
    if (report.before && (before == nullptr || report.before->order > before->order)) before = &*report.before;
    if (report.after && (after == nullptr || report.after->order > after->order)) after = &*report.after;
  }
  if (before == nullptr && after == nullptr) return;
  if (before != nullptr) {
    beforeVersion = before->texts.versions;
    beforeChecksum = before->texts.checksums;
  }
  if (after != nullptr) {
    afterVersion = after->texts.versions;
    afterChecksum = after->texts.checksums;
  }
  UpdateData(false);
}

}  // namespace qj
