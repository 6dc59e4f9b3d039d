#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "diag/settings_file.h"
#include "images/firmware_image_set.h"
#include "platform/clock.h"
#include "printer/printer_condition.h"
#include "printer/printer_port.h"
#include "printer/status_session.h"
#include "ui/main_form.h"
#include "ui/progress_dialog.h"
#include "ui/run_observer.h"
#include "update/printer_update.h"
#include "update/run_environment.h"
#include "update/run_request.h"

namespace qj {

// The hidden main dialog: the owner of the update run and of the state its
// printers' updates share (the carried and reported versions, the image
// set). Its initialisation runs the update and ends the dialog, so it is
// never shown. Each printer's update is a PrinterUpdate; the phase
// operations here are thin calls into one made for the given port.
class UpdateDialog : public MainForm {
 public:
  // request: what the command line asks of the run; the default updates
  // every printer, one after the other.
  UpdateDialog(RunEnvironment& environment, std::int32_t& runStatus, Window* parent = nullptr,
               RunRequest request = {});
  ~UpdateDialog() override;

  // The update run.
  void OnDownload();

  // Mode switching and printer checks.
  int CountPrinters(PrinterPort& port, int* count);
  // With stopped, says whether a request to stop ended a busy printer's
  // poll (0 is returned then, with no failure line).
  int ReadSerialAndStatus(PrinterPort& port, std::string& serial, bool checkStatus, bool* stopped = nullptr);
  // The same judgement of a status that was read already (rc as QueryStatus
  // gave it): discovery side by side reads every printer at once and judges
  // them in enumeration order (parallel_discovery).
  int JudgeSerialAndStatus(std::int32_t rc, const PrinterStatus& status, std::string& serial, bool checkStatus,
                           bool* stopped = nullptr);
  int WakeUpPrinter(PrinterPort& port, bool* stopped = nullptr);
  int ChangeToLoaderMode(PrinterPort& port);
  int ResetMode(PrinterPort& port);
  void WaitWithProgress(std::uint32_t ms, ProgressDialog* progress, std::uint32_t stepMs);
  static bool IsPrinting(std::span<const std::uint8_t, 6> status) { return qj::IsPrinting(status); }
  static bool HasPrinterError(std::span<const std::uint8_t, 6> status) { return qj::HasPrinterError(status); }

  // Version check. The checks take the texts they read into the form at
  // once.
  void LoadExpectedVersions();
  int CheckVersionBefore(PrinterPort& port, bool* alreadyNewest);
  int CheckVersionAfter(PrinterPort& port, ProgressDialog* progress);

  // Image transfer.
  int TransferImages(PrinterPort& port, ProgressDialog* progress);
  int WriteTimed(PrinterPort& port, const std::uint8_t* data, std::uint32_t length,
                 std::uint32_t timeoutMs, ProgressDialog* progress, int* outcome);

  // The carried version (up to 6 characters) and checksum (4 hexadecimal
  // digits) of each image, as fixed zero-terminated buffers.
  using ExpectedTexts = qj::ExpectedTexts;
  ExpectedVersions expected{};

  FirmwareImageSet imageSet;

 protected:
  bool OnInitDialog() override;
  bool OnCommand(int id, int notifyCode) override;
  std::intptr_t WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) override;

 private:
  // The parts of the update run.
  bool DiscoverPrinters(PrinterPort& port, int targetPrinter, std::vector<std::string>& serialList);
  // atOnce: how many printers side by side (RunsSideBySide).
  void UpdateSelectedPrinters(PrinterPort& port, int targetPrinter, std::uint32_t atOnce,
                              const std::vector<std::string>& serialList);
  // The bench mode: every printer as it appears, until a request to stop.
  void WatchForPrinters();
  // For a printer updated on the dialog's own thread: its version checks'
  // texts go into the form at once.
  PrinterUpdate::TextsShown IntoTheForm();
  // Takes the printers' last reported texts into the form.
  void ShowLastReportedTexts(const std::vector<PrinterReport>& reports);
  // A request to stop ended the run: the line that says so, with the
  // printers it has not started, once, and the run's status.
  void EndInterrupted();

  // The end of the session. Its query is a request to stop, answered "not
  // now" while a printer is inside its critical window; when it ends all
  // the same, the interrupted line and every open block go into the log
  // before the process is ended.
  std::intptr_t OnQueryEndSession();
  void OnEndSession(bool ending);
  // Tells the system, on the dialog's thread, why the session should not
  // end while a printer is inside its critical window.
  void ShowSessionEndBlock();

  RunEnvironment& environment_;
  const RunRequest request_;
  Clock& clock_;
  RunObserver& observer_;
  std::int32_t& runStatus_;
  StopRequests ownStop_;
  CriticalWindows ownWindows_;
  StopRequests& stop_;
  CriticalWindows& windows_;
  // What the printers' updates of the run share.
  PrinterRun run_;
  // Whom the lines logged on the dialog's thread are told to: the run's
  // observer during the run, as printer 0 or as the printer updated on
  // this thread; nobody outside the run.
  PrinterWatch watch_;
  std::thread::id thread_ = std::this_thread::get_id();
  int windowsWatcher_ = 0;
};

}  // namespace qj
