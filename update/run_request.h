#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "update/command_line.h"

namespace qj {

// What the command line asks of an update run, worked out once at start-up
// and never changed after: the run, the application's closing line and the
// report all read the same values from it.
class RunRequest {
 public:
  // Every printer, one after the other; no report, no recording.
  RunRequest() = default;
  // operands: the arguments that are not options, in their order; the first
  // is the printer number. parallelPrinters: --parallel's count, 0 without
  // the option.
  RunRequest(const std::vector<std::string>& operands, std::uint32_t parallelPrinters,
             std::optional<std::string> reportPath = std::nullopt, std::string recordPath = {},
             std::optional<std::string> eventsPath = std::nullopt, bool watch = false)
      : targetPrinter_(TargetPrinterFromArguments(operands)),
        parallelPrinters_(parallelPrinters),
        sideBySide_(watch || RunsSideBySide(parallelPrinters, targetPrinter_)),
        reportPath_(std::move(reportPath)),
        recordPath_(std::move(recordPath)),
        eventsPath_(std::move(eventsPath)),
        watch_(watch) {}

  // The 1-based number of the one printer to update; 0 for every printer.
  int TargetPrinter() const { return targetPrinter_; }
  // How many printers are updated side by side at most (--parallel); 0 for
  // one after the other.
  std::uint32_t ParallelPrinters() const { return parallelPrinters_; }
  // Whether the printers are updated side by side: asked to, and not given
  // one printer by number, which is always updated alone.
  bool SideBySide() const { return sideBySide_; }
  // --report=FILE: where the run's JSON report goes ("-": standard output).
  const std::optional<std::string>& ReportPath() const { return reportPath_; }
  // --record=FILE: where every call across the USB library is written for a
  // later replay; empty without the option.
  const std::string& RecordPath() const { return recordPath_; }
  // --events=FILE: where the run's events go, one JSON line each ("-":
  // standard output).
  const std::optional<std::string>& EventsPath() const { return eventsPath_; }
  // --watch: the bench mode, every printer updated as it appears until a
  // request to stop, ParallelPrinters() at a time (0: all that are there).
  bool Watch() const { return watch_; }

 private:
  int targetPrinter_ = 0;
  std::uint32_t parallelPrinters_ = 0;
  bool sideBySide_ = false;
  std::optional<std::string> reportPath_;
  std::string recordPath_;
  std::optional<std::string> eventsPath_;
  bool watch_ = false;
};

}  // namespace qj
