#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "printer/printer_phase.h"
#include "printer/reported_texts.h"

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

  // Discovery counted the printers: their device names (bus and port path)
  // in the order that numbers them, and the numbers the run means to update.
  virtual void PrintersCounted(const std::vector<std::string>& /*sockets*/, const std::vector<int>& /*chosen*/) {}
  // The bench mode (--watch) saw a printer arrive, which it means to update:
  // its number in the run (from 1, in the order the printers appeared) and
  // its device name. Discovery's other calls follow under that number.
  virtual void PrinterAppeared(int /*printer*/, const std::string& /*socket*/) {}
  // The bench mode saw that printer's appearance end: it has left the bus
  // after its update (or before it began).
  virtual void PrinterLeft(int /*printer*/) {}
  // Discovery asked a printer for its serial text and status: the serial as
  // the printer sent it (empty when it sent none), and whether the printer
  // passed discovery (false: no status, or refused as printing or in error).
  virtual void SerialRead(int /*printer*/, const std::string& /*serial*/, bool /*passed*/) {}
  // A version check read the printer's versions and checksums.
  virtual void VersionsRead(int /*printer*/, VersionCheck /*check*/, const ReportedTexts& /*texts*/) {}
  // A message went into the log by its id, at its level ('I', 'T' or 'E');
  // printer 0 for a line of the run rather than of one printer.
  virtual void MessageLogged(int /*printer*/, std::uint32_t /*id*/, char /*level*/) {}
};

// Tells several observers, in their order, what the run tells it.
class RunObservers final : public RunObserver {
 public:
  explicit RunObservers(std::vector<RunObserver*> observers) : observers_(std::move(observers)) {}

  void FindingPrinters() override;
  void PrinterStarted(int printer, const std::string& serial) override;
  void PhaseChanged(int printer, PrinterPhase phase) override;
  void ProgressChanged(int printer, const ProgressView& view) override;
  void ProgressClosed(int printer) override;
  void PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase failedIn) override;
  void FinalWait(std::uint32_t ms) override;
  void PrintersCounted(const std::vector<std::string>& sockets, const std::vector<int>& chosen) override;
  void PrinterAppeared(int printer, const std::string& socket) override;
  void PrinterLeft(int printer) override;
  void SerialRead(int printer, const std::string& serial, bool passed) override;
  void VersionsRead(int printer, VersionCheck check, const ReportedTexts& texts) override;
  void MessageLogged(int printer, std::uint32_t id, char level) override;

 private:
  std::vector<RunObserver*> observers_;
};

// An observer that takes no note at all: what a run has without a display.
RunObserver& NoRunObserver();

// Whom the steps of one printer's update tell what they do: the run's
// observer under the printer's number, 0 for the run's own lines outside
// every printer's update. Handed to what a printer's update makes (its
// progress dialogs, its message lines); without an observer nobody is told.
struct PrinterWatch {
  RunObserver* observer = nullptr;
  int printer = 0;

  explicit operator bool() const { return observer != nullptr; }
  // A message went into the log by its id, at its level.
  void MessageLogged(std::uint32_t id, char level) const {
    if (observer != nullptr) observer->MessageLogged(printer, id, level);
  }
};

}  // namespace qj
