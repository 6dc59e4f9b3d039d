#pragma once

#include <cstdint>
#include <string>

namespace qj {

// The state a progress dialog holds in its window: the caption, the status
// text, the percent text and the bar. Empty texts and the bar at 0 of 0..100
// when its window could not be created.
struct ProgressView {
  std::string caption;
  std::string status;
  std::string percent;
  int lower = 0;
  int upper = 100;
  int position = 0;

  friend bool operator==(const ProgressView&, const ProgressView&) = default;
};

// The steps of one printer's update, as an operator names them.
enum class PrinterPhase {
  kOpening,             // the first open of the printer for its update
  kWakingUp,            // the wake-up and the status poll before the switch
  kEnteringLoaderMode,  // the switch into loader mode and the settle wait
  kCheckingVersions,    // the version report before the download
  kSendingImages,       // loading and sending the three images
  kVerifying,           // the version report after the download
  kLeavingLoaderMode,   // the reset of loader mode
};

enum class PrinterOutcome {
  kUpdated,
  kAlreadyNewest,  // the printer held the carried data: nothing was sent
  kFailed,
};

// Watches an update run without taking part in it: a display that shows
// the run, such as one terminal line per printer. The run calls it at its
// steps; the progress dialogs of a printer's phases call it whenever their
// state changes. An observer only takes note: it must not sleep, log, or
// touch the printers, so that the run's waits and log are the same with or
// without one. Printers are numbered from 1, as the log numbers them. The
// calls of one printer come from the thread that updates it.
class RunObserver {
 public:
  virtual ~RunObserver() = default;

  virtual void FindingPrinters() {}
  virtual void PrinterStarted(int /*printer*/, const std::string& /*serial*/) {}
  virtual void PhaseChanged(int /*printer*/, PrinterPhase /*phase*/) {}
  // A progress dialog of the printer was opened or its state changed.
  virtual void ProgressChanged(int /*printer*/, const ProgressView& /*view*/) {}
  // The printer's progress dialog was closed.
  virtual void ProgressClosed(int /*printer*/) {}
  // failedIn: for kFailed, the phase that failed first (loader mode is left
  // again after a failure, so it need not be the last one).
  virtual void PrinterEnded(int /*printer*/, PrinterOutcome /*outcome*/, PrinterPhase /*failedIn*/) {}
  // The wait after the last printer ("ResetTimer") begins.
  virtual void FinalWait(std::uint32_t /*ms*/) {}
};

// An observer that takes no note at all: what a run has without a display.
RunObserver& NoRunObserver();

// The printer whose update the calling thread is running, and who watches
// it: while one exists, the progress dialogs that the thread opens report
// to that observer under that printer's number. One per thread at a time;
// a thread that updates several printers one after the other makes one for
// each.
class ObservedPrinter {
 public:
  ObservedPrinter(RunObserver& observer, int printer);
  ~ObservedPrinter();
  ObservedPrinter(const ObservedPrinter&) = delete;
  ObservedPrinter& operator=(const ObservedPrinter&) = delete;

  // The calling thread's printer, or null.
  static ObservedPrinter* OfThisThread();

  RunObserver& observer;
  const int printer;

 private:
  ObservedPrinter* previous_;
};

}  // namespace qj
