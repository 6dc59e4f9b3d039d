#include "tests/fuzz/whole_run/run_checks.h"

#include <algorithm>
#include <cstring>

#include "tests/support/expected_commands.h"
#include "tests/support/expected_log.h"
#include "tests/support/message_texts.h"
#include "update/image_transfer.h"

namespace qj::fuzz {
namespace {

namespace text = test::text;

// ------------------------------------------------------------- time bound

// A command write (stalled, or held to its bound) and a read that gets no
// reply each take at most the emulator's transfer bound.
constexpr std::uint64_t kTransferMs = qjemu::kTransferTimeoutMs;
// The status poll: the wake-up write, busy replies for up to 10 s, the
// 500 ms pause after the last of them, then one more request whose write
// and read both run to their bound around the 50 ms before the read.
constexpr std::uint64_t kStatusPollMs = kTransferMs + 10000 + 500 + (kTransferMs + 50 + kTransferMs);
// An image's data: each write is bounded by what is left of the 120 s limit
// (1 ms at least, so the limit may be passed by 1 ms), and one write on a
// slow link may end past its bound.
constexpr std::uint64_t kImageDataMs = 120000 + 1 + kSlowestLinkBlockMs;
// An image: the prepare command and its 100 ms pause, the 10 s between the
// two commands, the start command and its pause, the data.
constexpr std::uint64_t kImageMs = (kTransferMs + 100) + 10000 + (kTransferMs + 100) + kImageDataMs;
// A version check: the request, the 1 s wait, the read; the check before
// the transfer pauses 500 ms more.
constexpr std::uint64_t kVersionCheckMs = kTransferMs + 1000 + kTransferMs;

std::uint64_t PrinterUpdateMs(std::uint64_t loaderTimerMs) {
  return kStatusPollMs                         // the wake-up before the switch
         + kTransferMs + loaderTimerMs         // the switch and its settle wait
         + 100                                 // closing and reopening the port
         + kVersionCheckMs + 500               // the check before
         + 3 * kImageMs                        // the three images
         + kVersionCheckMs                     // the check after
         + kTransferMs;                        // the reset command
}

// ------------------------------------------------------------------- log

struct LogLine {
  char level;  // 'I', 'T', 'E', or ' ' for a line without stamp
  std::string text;
};

bool IsStamp(const std::string& line) {
  // "YYYY/MM/DD hh:mm:ss.mmm  "
  static constexpr char kShape[] = "0000/00/00 00:00:00.000  ";
  if (line.size() < sizeof kShape - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof kShape; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

std::vector<LogLine> ParseLog(const std::string& bytes, std::vector<std::string>& problems) {
  std::vector<LogLine> lines;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      problems.push_back("the log ends without CR LF: " + bytes.substr(pos));
      break;
    }
    const std::string line = bytes.substr(pos, end - pos);
    pos = end + 2;
    if (line.find_first_of("\r\n") != std::string::npos) problems.push_back("a lone CR or LF in: " + line);
    if (IsStamp(line) && line.size() >= 28 && line[25] == '[' && line[27] == ']' &&
        std::strchr("ITE", line[26]) != nullptr) {
      lines.push_back({line[26], line.substr(28)});
    } else if (line.compare(0, 30, std::string(30, ' ')) == 0) {
      lines.push_back({' ', line.substr(30)});
    } else {
      problems.push_back("a log line of no known layout: " + line);
    }
  }
  return lines;
}

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// --------------------------------------------------------------- failures

// Each failure the tool reports: the line naming it and the advice that
// follows it, or a line alone; whether it ends the run during discovery.
struct FailureKind {
  const char* what;
  const char* advice;  // null: a line alone
  bool inDiscovery;
};

constexpr FailureKind kFailures[] = {
    {text::kCheckConnectedPrinters, text::kNotConnected, true},
    {text::kNoTarget, text::kNotConnected, true},
    {text::kOpenGetSerial, text::kNotConnected, true},
    {text::kCommandGetSerial, text::kFailed, true},
    {text::kUnderPrinting, nullptr, true},
    {text::kPrinterError, nullptr, true},
    {text::kOpenChangeMode, text::kNotConnected, false},
    {text::kCommandBeforeWakeup, text::kFailed, false},
    {text::kCommandChangeMode, text::kFailed, false},
    {text::kOpenDownload, text::kNotConnected, false},
    {text::kVersionCheckBefore, text::kFailedVersionInformation, false},
    {text::kCommandDownload, text::kFailed, false},
    {text::kTimeOutDownload, text::kFailedTimeOut, false},
    {text::kVersionAfter, text::kFailed, false},
    {text::kVerifyAfter, text::kFailed, false},
    {text::kCommandReset, text::kFailed, false},
};

constexpr const char* kAdvice[] = {text::kNotConnected, text::kFailed, text::kFailedVersionInformation,
                                   text::kFailedTimeOut};

// The failures of the log in order; every error line must belong to one
// (or be the note that the printer holds the newest data).
std::vector<const FailureKind*> Failures(const std::vector<LogLine>& lines, std::vector<std::string>& problems) {
  std::vector<const FailureKind*> failures;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].level != 'E' || lines[i].text == text::kNewest) continue;
    const auto kind = std::find_if(std::begin(kFailures), std::end(kFailures),
                                   [&](const FailureKind& k) { return lines[i].text == k.what; });
    if (kind == std::end(kFailures)) {
      const bool advice = std::any_of(std::begin(kAdvice), std::end(kAdvice),
                                      [&](const char* a) { return lines[i].text == a; });
      problems.push_back(std::string(advice ? "advice without the line of its failure: " : "an unknown error line: ") +
                         lines[i].text);
      continue;
    }
    if (kind->advice != nullptr) {
      if (i + 1 >= lines.size() || lines[i + 1].level != 'E' || lines[i + 1].text != kind->advice) {
        problems.push_back(std::string("a failure without its advice line: ") + kind->what);
        continue;
      }
      ++i;
    }
    if (std::find(failures.begin(), failures.end(), &*kind) != failures.end()) {
      problems.push_back(std::string("a failure reported twice: ") + kind->what);
    }
    failures.push_back(&*kind);
  }
  return failures;
}

void CheckExitAgainstLog(const RunRecord& run, const std::vector<LogLine>& lines,
                         const std::vector<const FailureKind*>& failures, std::vector<std::string>& problems) {
  const bool success = lines.size() >= 2 && lines[lines.size() - 2].level == 'I' &&
                       lines[lines.size() - 2].text == text::kSuccess;
  const bool counted = std::any_of(lines.begin(), lines.end(), [](const LogLine& l) {
    return l.level == 'I' && StartsWith(l.text, "Printer number : ");
  });
  const bool inDiscovery = std::any_of(failures.begin(), failures.end(), [](auto* f) { return f->inDiscovery; });
  switch (run.exitCode) {
    case 0:
      if (!failures.empty()) problems.push_back("exit code 0 with a failure in the log");
      if (!success) problems.push_back("exit code 0 without \"Success!\" before the end line");
      break;
    case 1:
      if (failures.size() != 1 || !inDiscovery) problems.push_back("exit code 1 without exactly one discovery failure");
      if (counted) problems.push_back("exit code 1 after the printer count was logged");
      break;
    case 2:
      if (failures.empty() || failures.size() > 2 || inDiscovery) {
        problems.push_back("exit code 2 without one or two failures of a printer's update");
      } else if (failures.size() == 2 && (failures[1]->what != std::string_view(text::kCommandReset) ||
                                          failures[0]->what == std::string_view(text::kCommandReset))) {
        problems.push_back("exit code 2 with two failures, the second not the reset's");
      }
      if (!counted) problems.push_back("exit code 2 without the printer count");
      break;
    default:
      problems.push_back("exit code " + std::to_string(run.exitCode) + ", not 0, 1 or 2");
  }
  if (run.exitCode != 0 && success) problems.push_back("\"Success!\" with exit code " + std::to_string(run.exitCode));
}

// The number of printers the run started to update: its start lines, each
// closed by its end line before the next.
std::size_t StartedPrinters(const std::vector<LogLine>& lines, std::vector<std::string>& problems) {
  std::size_t started = 0;
  bool open = false;
  for (const LogLine& l : lines) {
    if (l.level != 'I' || !StartsWith(l.text, "iSerial : ")) continue;
    const bool start = EndsWith(l.text, " start");
    if (start == open) problems.push_back("a printer's start and end lines out of turn: " + l.text);
    open = start;
    if (start) ++started;
  }
  if (open) problems.push_back("a printer's start line without its end line");
  return started;
}

// ---------------------------------------------------------------- printers

// Discovery opens each printer once, in order; the update opens only the
// printers it starts, in the order of the selection, and no other.
void CheckOpens(const RunRecord& run, std::size_t started, std::vector<std::string>& problems) {
  const std::vector<PrinterLedger>& ledgers = run.ledgers;
  std::uint64_t lastDiscoveryOpen = 0;
  bool reached = true;
  for (std::size_t i = 0; i < ledgers.size(); ++i) {
    if (ledgers[i].opens.empty()) {
      reached = false;
      continue;
    }
    if (!reached) problems.push_back("printer " + std::to_string(i + 1) + " opened though an earlier one was not");
    lastDiscoveryOpen = std::max(lastDiscoveryOpen, ledgers[i].opens.front().sequence);
  }
  if (run.exitCode != 1 && !reached) problems.push_back("a run past discovery that did not open every printer");
  std::vector<std::pair<std::uint64_t, int>> updated;  // second open, printer
  for (std::size_t i = 0; i < ledgers.size(); ++i) {
    const auto& opens = ledgers[i].opens;
    if (opens.size() > 3) problems.push_back("printer " + std::to_string(i + 1) + " opened more than three times");
    if (opens.size() < 2) continue;
    if (opens[1].sequence < lastDiscoveryOpen) {
      problems.push_back("printer " + std::to_string(i + 1) + " opened for its update before discovery ended");
    }
    updated.emplace_back(opens[1].sequence, static_cast<int>(i));
  }
  std::sort(updated.begin(), updated.end());
  std::vector<int> order;
  for (const auto& u : updated) order.push_back(u.second);
  const std::vector<int> selected = run.setup.Selected();
  const std::vector<int> expected(selected.begin(),
                                  selected.begin() + static_cast<std::ptrdiff_t>(std::min(started, selected.size())));
  if (started > selected.size()) problems.push_back("more printers started than selected");
  if (order != expected) {
    problems.push_back("the printers opened after discovery are not the selected ones up to the last started: " +
                       std::to_string(order.size()) + " opened, " + std::to_string(expected.size()) + " started");
  }
  // Discovery ends with the first open of an update; no printer the update
  // did not start (those after a failed one, those not selected) is written
  // to after it.
  if (!updated.empty()) {
    const std::uint64_t discoveryEnd = updated.front().first;
    for (std::size_t i = 0; i < ledgers.size(); ++i) {
      const bool startedPrinter = std::find(expected.begin(), expected.end(), static_cast<int>(i)) != expected.end();
      if (!startedPrinter && ledgers[i].lastWrite && *ledgers[i].lastWrite > discoveryEnd) {
        problems.push_back("printer " + std::to_string(i + 1) + " received a command after discovery, not started");
      }
    }
  }
  if (run.exitCode == 0 && started != selected.size()) problems.push_back("exit code 0 before every selected printer");
  if (run.exitCode == 2 && started == 0) problems.push_back("exit code 2 without a printer started");
  if (run.exitCode == 1 && started != 0) problems.push_back("exit code 1 after a printer's update started");
}

bool Received(const qjemu::PrinterModel& printer, qjemu::Command command, bool acceptedOnly) {
  const auto commands = printer.Commands();
  return std::any_of(commands.begin(), commands.end(), [&](const qjemu::ReceivedCommand& c) {
    return c.command == command && (c.accepted || !acceptedOnly);
  });
}

void CheckPrinters(const RunRecord& run, std::vector<std::string>& problems) {
  // Printers that switched come back within the longest re-enumeration a
  // decision sets; one still away then has left the bus.
  run.clock.Advance(60000);
  const test::AreaTexts& carried = test::Carried();
  const std::vector<int> selected = run.setup.Selected();
  for (std::size_t i = 0; i < run.ledgers.size(); ++i) {
    qjemu::PrinterModel& printer = run.bus.Printer(i);
    const std::string name = "printer " + std::to_string(i + 1);
    if (run.bus.OpenPipes(run.bus.PrinterName(i)) != 0) problems.push_back(name + " has a pipe open after the run");

    // Loader mode is left by the reset command wherever the tool could open
    // the printer in loader mode and it is still on the bus.
    const auto& opens = run.ledgers[i].opens;
    const bool openedAsLoader = std::any_of(opens.begin(), opens.end(), [](const PrinterLedger::Open& o) {
      return o.opened && o.mode == qjemu::Mode::kLoader;
    });
    if (Received(printer, qjemu::Command::kEnterLoaderMode, true) && openedAsLoader && printer.Present() &&
        !run.ledgers[i].resetTriedInLoaderMode) {
      problems.push_back(name + " was left in loader mode without the reset command");
    }

    if (run.exitCode != 0 || std::find(selected.begin(), selected.end(), static_cast<int>(i)) == selected.end()) {
      continue;
    }
    // Success: the printer holds the carried versions and checksums, or it
    // held the versions already and was sent no image.
    const test::AreaTexts held = test::AreasOf(printer);
    const bool versions = std::equal(std::begin(held.versions), std::end(held.versions), std::begin(carried.versions));
    const bool imageSent = Received(printer, qjemu::Command::kPrepareImage, false) ||
                           Received(printer, qjemu::Command::kStartImage, false);
    if (!versions || (imageSent && held != carried)) {
      problems.push_back("exit code 0, but " + name + " holds " + held.versions[0] + "/" + held.checksums[0] + ", " +
                         held.versions[1] + "/" + held.checksums[1] + ", " + held.versions[2] + "/" +
                         held.checksums[2]);
    }
    if (printer.mode() != qjemu::Mode::kNormal) problems.push_back("exit code 0, but " + name + " is in loader mode");
  }
}

}  // namespace

std::uint64_t RunBoundMs(const RunSetup& setup) {
  const auto listed = static_cast<std::uint64_t>(setup.printers);
  const auto updated = static_cast<std::uint64_t>(setup.Selected().size());
  return listed * kStatusPollMs + updated * PrinterUpdateMs(setup.LoaderTimerMs()) + setup.ResetTimerMs();
}

std::vector<std::string> CheckRun(const RunRecord& run) {
  std::vector<std::string> problems;
  if (run.elapsedMs > RunBoundMs(run.setup)) {
    problems.push_back("the run took " + std::to_string(run.elapsedMs) + " ms, more than its bound of " +
                       std::to_string(RunBoundMs(run.setup)) + " ms");
  }
  const std::vector<LogLine> lines = ParseLog(run.log, problems);
  if (lines.empty() || lines.front().level != 'I' || lines.front().text != ">>> start [dlqj417]") {
    problems.push_back("the log does not begin with the start line");
  }
  if (lines.empty() || lines.back().level != 'I' || lines.back().text != "end [dlqj417] <<<") {
    problems.push_back("the log's last line is not the end line");
  }
  const std::vector<const FailureKind*> failures = Failures(lines, problems);
  CheckExitAgainstLog(run, lines, failures, problems);
  const std::size_t started = StartedPrinters(lines, problems);
  CheckOpens(run, started, problems);
  CheckPrinters(run, problems);
  return problems;
}

}  // namespace qj::fuzz
