#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "diag/settings_file.h"
#include "images/firmware_image_set.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "printer/printer_port.h"
#include "printer/status_session.h"
#include "ui/main_form.h"
#include "ui/progress_dialog.h"
#include "ui/run_observer.h"
#include "update/run_environment.h"

namespace qj {

// What one printer's update came to: its outcome, and the texts its version
// checks read, each with its place in the order in which the run's checks
// read them (the form shows the last ones).
struct PrinterReport {
  struct Check {
    ReportedTexts texts;
    std::uint64_t order = 0;
  };
  // Whether the printer's update began: false for a printer that a request
  // to stop left alone.
  bool started = false;
  PrinterOutcome outcome = PrinterOutcome::kFailed;
  // For kFailed, the phase that failed first.
  PrinterPhase failedIn = PrinterPhase::kOpening;
  std::optional<Check> before;
  std::optional<Check> after;

  bool succeeded() const { return outcome != PrinterOutcome::kFailed; }
};

// The hidden main dialog: the owner of the update run and of the state its
// phases share (the carried and reported versions, the image set). Its
// initialisation runs the update and ends the dialog, so it is never shown.
class UpdateDialog : public MainForm {
 public:
  UpdateDialog(RunEnvironment& environment, std::int32_t& runStatus, Window* parent = nullptr);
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
  static bool IsPrinting(std::span<const std::uint8_t, 6> status);
  static bool HasPrinterError(std::span<const std::uint8_t, 6> status);
  // What a status report says of the printer, as the status check reads it.
  enum class PrinterCondition { kReady, kPrinting, kInError };
  static PrinterCondition ConditionOf(const PrinterStatus& status);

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
  struct ExpectedTexts {
    char version[7];
    char checksum[5];
  };
  std::array<ExpectedTexts, kImages> expected{};

  FirmwareImageSet imageSet;

 protected:
  bool OnInitDialog() override;
  bool OnCommand(int id, int notifyCode) override;
  std::intptr_t WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) override;

 private:
  // Where a printer's version checks put the texts they read: into the form
  // at once (a printer updated on the dialog's own thread), or only into
  // its report, which the dialog's thread takes into the form once the
  // printers updated side by side have ended.
  enum class FormTexts { kShowAtOnce, kKeepInReport };
  // Where the images of a printer's transfer come from: loaded for it and
  // released after it (the run one printer after the other), or loaded once
  // for all printers updated side by side.
  enum class ImageLoading { kPerPrinter, kOncePerRun };
  // One printer's update as its parts share it.
  struct PrinterUpdate;

  // The parts of the update run.
  bool DiscoverPrinters(PrinterPort& port, int targetPrinter, std::vector<std::string>& serialList);
  void UpdateSelectedPrinters(PrinterPort& port, int targetPrinter, const std::vector<std::string>& serialList);
  // One printer's update, from its start line to its end line.
  PrinterReport UpdatePrinter(PrinterPort& port, std::uint32_t index, const std::string& serial,
                              ImageLoading images, FormTexts form);
  // Opens the printer, wakes it, switches it into loader mode and opens it
  // again as a loader; true when it is open in loader mode.
  bool EnterLoaderMode(PrinterPort& port, std::uint32_t index, const std::string& serial, PrinterUpdate& update);
  // The work inside loader mode: the version check, and unless the printer
  // holds the carried data already, the transfer and its verification.
  bool WorkInLoaderMode(PrinterPort& port, PrinterUpdate& update);
  // Takes the printer out of loader mode; false when that failed.
  bool LeaveLoaderMode(PrinterPort& port, PrinterUpdate& update);
  // The chosen printers, up to atOnce at a time, each on a thread of its
  // own (fleet_run.cpp); the reports in the order of selected.
  std::vector<PrinterReport> UpdatePrintersSideBySide(const PrinterPort& discovery,
                                                      const std::vector<std::uint32_t>& selected,
                                                      const std::vector<std::string>& serialList, std::uint32_t atOnce);
  PrinterReport UpdateOnePrinterOfMany(const std::vector<std::string>& deviceList, std::uint32_t index,
                                       const std::string& serial, const LocalTime& runStart) noexcept;
  // The version checks, with their texts kept in the report and, for
  // kShowAtOnce, taken into the form.
  int CheckVersionBefore(PrinterPort& port, bool* alreadyNewest, PrinterReport& report, FormTexts form);
  int CheckVersionAfter(PrinterPort& port, ProgressDialog* progress, PrinterReport& report, FormTexts form);
  void KeepReportedTexts(VersionCheck check, ReportedTexts texts, PrinterReport& report, FormTexts form);
  // Takes the printers' last reported texts into the form.
  void ShowLastReportedTexts(const std::vector<PrinterReport>& reports);
  // A request to stop ended the run: the line that says so, with the
  // printers it has not started, once, and the run's status.
  void EndInterrupted();
  // The chosen printers that have not begun their update, by number.
  void ChoosePrinters(const std::vector<int>& numbers);
  void PrinterBegins(int number);
  // A request to stop came before the printer's command into loader mode:
  // the printer counts as not started again.
  void PrinterNotBegun(int number);

  // The end of the session. Its query is a request to stop, answered "not
  // now" while a printer is inside its critical window; when it ends all
  // the same, the interrupted line and every open block go into the log
  // before the process is ended.
  std::intptr_t OnQueryEndSession();
  void OnEndSession(bool ending);
  // Tells the system, on the dialog's thread, why the session should not
  // end while a printer is inside its critical window.
  void ShowSessionEndBlock();
  // A timer of the settings file that the default replaced: one line on
  // standard error, the first time in the run (said tells).
  void NoteTimerDefault(const char* key, const TimerSetting& setting, std::atomic<bool>& said);

  RunEnvironment& environment_;
  Clock& clock_;
  RunObserver& observer_;
  std::int32_t& runStatus_;
  StopRequests ownStop_;
  CriticalWindows ownWindows_;
  StopRequests& stop_;
  CriticalWindows& windows_;
  // Counts the version checks that read a report, on every thread.
  std::atomic<std::uint64_t> checksRead_{0};
  std::mutex notStartedLock_;
  std::vector<int> notStarted_;
  bool interruptedLogged_ = false;
  std::thread::id thread_ = std::this_thread::get_id();
  int windowsWatcher_ = 0;
  // Whether the images loaded once for a side-by-side update are there.
  bool runImagesLoaded_ = false;
  std::atomic<bool> loaderTimerNoted_{false};
  std::atomic<bool> resetTimerNoted_{false};
};

}  // namespace qj
