#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "printer/printer_phase.h"
#include "printer/reported_texts.h"
#include "ui/run_observer.h"

namespace qj {

// A message line the log got, by its id.
struct LoggedMessage {
  std::uint32_t id = 0;
  char level = 'I';  // 'I', 'T' or 'E'

  friend bool operator==(const LoggedMessage&, const LoggedMessage&) = default;
};

// One phase of a printer's update: when it began after the printer's start,
// and how long it took, in the run's clock's milliseconds.
struct PhaseTime {
  PrinterPhase phase = PrinterPhase::kOpening;
  std::uint32_t startMs = 0;
  std::uint32_t durationMs = 0;
};

// What the run told of one printer it found.
struct RecordedPrinter {
  int number = 0;
  std::string socket;
  // As the printer sent it; none when discovery did not reach it.
  std::optional<std::string> serial;
  // Whether the run meant to update it (every printer, or the one numbered).
  bool chosen = false;
  // Whether discovery accepted it; none when discovery did not reach it.
  std::optional<bool> passedDiscovery;
  bool started = false;
  // Once its update ended.
  std::optional<PrinterOutcome> outcome;
  PrinterPhase failedIn = PrinterPhase::kOpening;
  std::optional<ReportedTexts> before;
  std::optional<ReportedTexts> after;
  std::vector<PhaseTime> phases;
  std::vector<LoggedMessage> messages;
};

// What the run told its observers, kept as values for the run's report.
struct RunRecord {
  std::vector<RecordedPrinter> printers;
  // The run's message lines that belong to no printer's update.
  std::vector<LoggedMessage> runMessages;
};

// Keeps what the run tells it, from whichever thread updates a printer. It
// only takes note (and reads the clock for the phases' times), so the run's
// log and waits stay what they are without it.
class RunRecorder final : public RunObserver {
 public:
  explicit RunRecorder(Clock& clock) : clock_(clock) {}

  void PrintersCounted(const std::vector<std::string>& sockets, const std::vector<int>& chosen) override;
  void PrinterAppeared(int printer, const std::string& socket) override;
  void SerialRead(int printer, const std::string& serial, bool passed) override;
  void PrinterStarted(int printer, const std::string& serial) override;
  void PhaseChanged(int printer, PrinterPhase phase) override;
  void PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase failedIn) override;
  void VersionsRead(int printer, VersionCheck check, const ReportedTexts& texts) override;
  void MessageLogged(int printer, std::uint32_t id, char level) override;

  RunRecord Record() const;

 private:
  // The printer numbered so, added when the run names one not counted.
  RecordedPrinter& Printer(int number);
  // Ends the printer's current phase now.
  void EndPhase(RecordedPrinter& printer);

  Clock& clock_;
  mutable std::mutex lock_;
  RunRecord record_;
  // The clock's tick at each printer's start, by number - 1.
  std::vector<std::uint32_t> startTicks_;
};

}  // namespace qj
