#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ui/run_observer.h"

namespace qj {

// How the run took the printers: one after the other, stopping at the first
// that failed, or side by side (--parallel), where a failure stops nobody.
enum class RunMode { kOneAfterAnother, kSideBySide };

// Why discovery ended the run (exit code 1), as far as the run told it.
enum class DiscoveryEnd : std::uint8_t {
  kUnknown,
  kNoPrinter,        // no printer of the model on the bus
  kNoSuchPrinter,    // the printer asked for by number is not among those found
  kNotOpened,        // a printer could not be opened to read its serial
  kNoStatus,         // a printer gave no serial and status
  kPrinting,         // a printer was printing
  kPrinterError,     // a printer reported an error
};

// A printer that failed, and the phase that failed first.
struct FailedPrinter {
  int number = 0;
  std::string serial;  // as the printer sent it; escaped in the line
  PrinterPhase phase = PrinterPhase::kOpening;
};

// What the run told of its failures, for the closing line.
struct RunFailures {
  DiscoveryEnd discovery = DiscoveryEnd::kUnknown;
  int discoveryPrinter = 0;  // the printer discovery stopped at, or was asked for
  int printersFound = 0;
  std::vector<FailedPrinter> printers;  // in the order they failed
};

// What the closing line tells of a run.
struct RunEnd {
  int exitCode = 0;
  RunMode mode = RunMode::kOneAfterAnother;
  // Where the log is; escaped in the line, since it comes from the settings.
  std::string logPath;
  // False when a line could not be written to it: the operator is then not
  // sent to a log that lacks lines.
  bool logWritten = true;
  RunFailures failures;
};

// The line that says what the exit code means, for a program of that name:
// what failed, as far as failures tells it.
std::string ClosingLine(const std::string& program, const RunEnd& end);

// Takes note of what the closing line names: why discovery stopped and
// which printers failed in which phase. Safe from the threads of printers
// updated side by side.
class RunFailureNotes final : public RunObserver {
 public:
  // targetPrinter: the printer asked for by number, 0 for all.
  explicit RunFailureNotes(int targetPrinter);

  void PrinterStarted(int printer, const std::string& serial) override;
  void PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase failedIn) override;
  void PrintersCounted(const std::vector<std::string>& sockets, const std::vector<int>& chosen) override;
  void PrinterAppeared(int printer, const std::string& socket) override;
  void SerialRead(int printer, const std::string& serial, bool passed) override;
  void MessageLogged(int printer, std::uint32_t id, char level) override;

  RunFailures Failures() const;

 private:
  mutable std::mutex mutex_;
  const int targetPrinter_;
  RunFailures failures_;
  std::map<int, std::string> serials_;  // of the printers begun
  int serialsRead_ = 0;                 // the last printer discovery read
};

}  // namespace qj
