#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diag/settings_file.h"
#include "images/firmware_image_set.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/stop_requests.h"
#include "platform/usb_library.h"
#include "printer/printer_phase.h"
#include "printer/printer_port.h"
#include "printer/reported_texts.h"
#include "printer/status_session.h"
#include "ui/progress_dialog.h"
#include "ui/run_observer.h"
#include "update/critical_windows.h"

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

// The carried version (up to 6 characters) and checksum (4 hexadecimal
// digits) of each image, as fixed zero-terminated buffers.
struct ExpectedTexts {
  char version[7];
  char checksum[5];
};
using ExpectedVersions = std::array<ExpectedTexts, ReportedTexts::kImages>;

// The chosen printers that have not begun their update, by number, kept
// from every thread that updates one, for the line that ends a stopped run.
class UnstartedPrinters {
 public:
  void Choose(const std::vector<int>& numbers);
  void Begins(int number);
  // A request to stop came before the printer's command into loader mode:
  // the printer counts as not started again.
  void NotBegun(int number);
  // The numbers for the interrupted line, the first time only.
  std::optional<std::vector<int>> TakeForInterruptedLine();

 private:
  std::mutex lock_;
  std::vector<int> numbers_;
  bool taken_ = false;
};

// What the printers' updates of one run share: the services, the stop
// requests and critical windows, the observer, the images and their carried
// versions, and the run's own bookkeeping.
struct PrinterRun {
  Clock& clock;
  UsbLibrary& usb;
  StopRequests& stop;
  CriticalWindows& windows;
  RunObserver& observer;
  FirmwareImageSet& imageSet;
  const ExpectedVersions& expected;
  // Beside the settings file, which is read anew for every printer.
  const std::string& modulePath;
  // Where the notes for the operator go; none without a terminal.
  Console* console = nullptr;
  // Counts the version checks that read a report, on every thread.
  std::atomic<std::uint64_t> checksRead{0};
  std::atomic<bool> loaderTimerNoted{false};
  std::atomic<bool> resetTimerNoted{false};
  UnstartedPrinters unstarted{};
};

// A timer of the settings file that the default replaced: one line on the
// run's standard error, the first time in the run (said tells).
void NoteTimerDefault(PrinterRun& run, const char* key, const TimerSetting& setting, std::atomic<bool>& said);

// Discovery's look at the printer open on port: its serial text and, with
// checkStatus, whether it is idle and free of errors (the failure lines go to
// the log, told to watch). With stopped, says whether a request to stop
// ended a busy printer's poll (0 is returned then, with no failure line).
int ReadSerialAndStatus(PrinterPort& port, const PrinterWatch& watch, StopRequests& stop, std::string& serial,
                        bool checkStatus, bool* stopped);
// Its judgement of a status read with result rc.
int JudgeSerialAndStatus(const PrinterWatch& watch, std::int32_t rc, const PrinterStatus& status,
                         std::string& serial, bool checkStatus, bool* stopped);

// One printer's update: the printer's port, number and serial, its report,
// its critical window, the transfer's progress dialog and the watch its
// steps tell, with the phases from the start line to the end line as its
// members. It lives on the thread that updates the printer.
class PrinterUpdate {
 public:
  static constexpr std::size_t kImages = ReportedTexts::kImages;

  // Where the images of the transfer come from: loaded for this printer and
  // released after it (the run one printer after the other), or loaded once
  // for all printers updated side by side, where that load succeeded or
  // failed.
  enum class ImageLoading { kPerPrinter, kLoadedForRun, kRunLoadFailed };
  // Takes a version check's texts into the form at once, besides the
  // report; empty where the form takes the last texts at the run's end.
  using TextsShown = std::function<void(VersionCheck, const ReportedTexts&)>;

  // index: the printer's place in the port's enumeration. The printer's
  // number in the run (its critical window, the printers a stop leaves
  // unstarted) is the watch's, or index + 1 without a watch.
  PrinterUpdate(PrinterRun& run, PrinterPort& port, std::uint32_t index, std::string serial, PrinterWatch watch,
                ImageLoading images = ImageLoading::kPerPrinter, TextsShown shown = {});
  ~PrinterUpdate();
  PrinterUpdate(const PrinterUpdate&) = delete;
  PrinterUpdate& operator=(const PrinterUpdate&) = delete;

  // The whole update, from its start line to its end line.
  PrinterReport Run();

  // The phases. With stopped, the wake-up says whether a request to stop
  // ended a busy printer's poll (0 is returned then, with no failure line).
  int WakeUpPrinter(bool* stopped = nullptr);
  int ChangeToLoaderMode();
  int ResetMode();
  int CheckVersionBefore(bool* alreadyNewest);
  int CheckVersionAfter(ProgressDialog* progress);
  int TransferImages(ProgressDialog* progress);
  int WriteTimed(const std::uint8_t* data, std::uint32_t length, std::uint32_t timeoutMs, ProgressDialog* progress,
                 int* outcome);

  const PrinterReport& report() const { return report_; }

 private:
  // Opens the printer, wakes it, switches it into loader mode and opens it
  // again as a loader; true when it is open in loader mode.
  bool EnterLoaderMode();
  // The work inside loader mode: the version check, and unless the printer
  // holds the carried data already, the transfer and its verification.
  bool WorkInLoaderMode();
  // Takes the printer out of loader mode; false when that failed.
  bool LeaveLoaderMode();
  void Phase(PrinterPhase next);
  // Asks for the version report and reads it once the printer has had its
  // time, logs its texts and keeps them (in the report, the form and for
  // the watch); false, with the check's failure lines, when none came.
  bool ReadVersions(VersionCheck check, ProgressDialog* progress, ReportedTexts& texts);
  std::unique_ptr<ProgressDialog> OpenProgress(unsigned int captionId, std::uint32_t durationMs) const;

  PrinterRun& run_;
  PrinterPort& port_;
  const std::uint32_t index_;
  const std::string serial_;
  const PrinterWatch watch_;
  const int number_;
  const ImageLoading images_;
  const TextsShown shown_;
  PrinterPhase current_ = PrinterPhase::kOpening;
  bool alreadyNewest_ = false;
  // A request to stop came before the command into loader mode.
  bool stoppedBeforeWindow_ = false;
  // The transfer's dialog, which the after-check borrows and the end of the
  // update moves to 100.
  std::unique_ptr<ProgressDialog> transferProgress_;
  PrinterReport report_;
  // From the command into loader mode to the end of the printer's update.
  std::optional<CriticalWindow> window_;
};

}  // namespace qj
