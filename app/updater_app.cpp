#include "app/updater_app.h"

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/closing_line.h"
#include "app/printer_list.h"
#include "app/program_options.h"
#include "app/run_events.h"
#include "app/run_record.h"
#include "app/run_report.h"
#include "app/version_text.h"
#include "diag/log_file.h"
#include "diag/settings_file.h"
#include "platform/host_facts.h"
#include "platform/module_path.h"
#include "platform/output_file.h"
#include "platform/stop_signals.h"
#include "platform/text_locale.h"
#include "res/message_ids.h"
#include "res/string_table.h"
#include "ui/terminal_display.h"
#include "ui/terminal_text.h"
#include "update/run_status.h"
#include "update/update_dialog.h"

namespace qj {

struct UpdaterApp::Report {
  explicit Report(Clock& clock) : recorder(clock) {}
  RunRecorder recorder;
  RunFacts facts;
  bool written = false;
};

namespace {

// The display's observer, for an update run while standard error is a
// terminal; null otherwise.
std::shared_ptr<TerminalProgress> ProgressShown(const RunEnvironment& environment, const ProgramOptions& options) {
  if (options.action != ProgramAction::kRun) return nullptr;
  if (environment.console == nullptr || !environment.console->ErrIsTerminal()) return nullptr;
  // The time left counts the loader-mode wait of the settings.
  auto progress = std::make_shared<TerminalProgress>(
      TerminalStyleFromEnvironment(std::getenv("TERM"), std::getenv("NO_COLOR"), CurrentTextLocale().codeset),
      CarriedUpdateTimings(ReadLoaderTimerMs(environment.modulePath)));
  if (options.request.Watch()) progress->ShowTally();
  return progress;
}

// Everyone who watches the run, in the order they are told, less the ones
// that are not there (null).
std::vector<RunObserver*> Watchers(std::initializer_list<RunObserver*> all) {
  std::vector<RunObserver*> watchers;
  for (RunObserver* watcher : all) {
    if (watcher != nullptr) watchers.push_back(watcher);
  }
  return watchers;
}

}  // namespace

UpdaterApp::UpdaterApp(RunEnvironment environment, ProgramOptions options, std::string guardName)
    : environment_(std::move(environment)),
      options_(std::move(options)),
      guardName_(std::move(guardName)),
      stopProcess_(&StopSignals::StopProcessNow),
      progress_(ProgressShown(environment_, options_)),
      report_(options_.action == ProgramAction::kRun && options_.request.ReportPath()
                  ? std::make_unique<Report>(environment_.clock)
                  : nullptr),
      events_(options_.action == ProgramAction::kRun && options_.request.EventsPath()
                  ? std::make_unique<RunEventsSession>(
                        *options_.request.EventsPath(), environment_.clock, environment_.console,
                        EventsRunFacts{ReportOrigin{ProgramVersion(), HostName()}, options_.request.SideBySide(),
                                       options_.request.TargetPrinter()})
                  : nullptr),
      failures_(std::make_unique<RunFailureNotes>(options_.request.TargetPrinter())),
      // The display, what failed for the closing line, the report's
      // recorder, the events, and whoever watched already.
      observers_(Watchers({progress_.get(), failures_.get(), report_ ? &report_->recorder : nullptr,
                           events_ ? &events_->observer() : nullptr, environment_.observer})) {
  if (environment_.stop == nullptr) environment_.stop = &ownStop_;
  if (environment_.windows == nullptr) environment_.windows = &ownWindows_;
  environment_.windows->AddWatcher([this](bool anyOpen) {
    if (!anyOpen && stopDeferred_.exchange(false)) stopProcess_();
  });
  environment_.observer = &observers_;
  if (report_) {
    // The end of the session ends the process without a return to the run:
    // the report is written before that.
    environment_.atSessionEnd = [this, outside = std::move(environment_.atSessionEnd)](std::int32_t status) {
      WriteRunReport(status);
      if (outside) outside(status);
    };
  }
  if (events_) {
    // The events tell the run's end before the report is written.
    environment_.atSessionEnd = [this, outside = std::move(environment_.atSessionEnd)](std::int32_t status) {
      events_->End(status);
      if (outside) outside(status);
    };
  }
}

UpdaterApp::~UpdaterApp() = default;

namespace {

std::string SignalName(int signal) {
  const std::string name = StopSignals::Name(signal);
  return name.empty() ? "a request" : name;
}

// "#1 QJ417-0001, #3 QJ417-0003", the serials escaped for the terminal.
std::string PrinterNames(const std::vector<CriticalWindows::Printer>& printers) {
  std::string names;
  for (const CriticalWindows::Printer& p : printers) {
    if (!names.empty()) names += ", ";
    // Appended piece by piece: GCC 12 at -O3 takes "#" + std::to_string(...)
    // for an overlapping copy (-Wrestrict, a false warning).
    names += '#';
    names += std::to_string(p.number);
    names += ' ';
    names += EscapeForTerminal(p.serial);
  }
  return names;
}

}  // namespace

void UpdaterApp::OnStopSignal(int signal) {
  const std::string name = EscapeForTerminal(ApplicationName(environment_.modulePath));
  if (signal == StopSignals::kTerminalStop) {
    // Claimed before the look at the windows: whichever of this thread and
    // the last window's close takes the claim back stops the process, once.
    stopDeferred_ = true;
    // The stop comes while no window can open: a printer whose command into
    // loader mode was about to go out waits for the continue.
    const std::vector<CriticalWindows::Printer> open = environment_.windows->RunUnlessAnyOpen([this] {
      if (stopDeferred_.exchange(false)) stopProcess_();
    });
    if (open.empty()) return;
    ErrLine(name + ": SIGTSTP: the tool stops once " + PrinterNames(open) +
            (open.size() == 1 ? " has" : " have") + " left loader mode");
    return;
  }
  // The request and the look at the windows are one step against a window's
  // opening: a printer not named here never enters loader mode.
  const std::vector<CriticalWindows::Printer> open = environment_.windows->RequestStop(*environment_.stop, signal);
  if (open.empty()) {
    ErrLine(name + ": " + SignalName(signal) + ": stopping; no printer is in loader mode");
    return;
  }
  ErrLine(name + ": " + SignalName(signal) + ": finishing " + PrinterNames(open) + " before stopping, " +
          "no other printer is started; do not power " + (open.size() == 1 ? "it" : "them") + " off");
}

std::string UpdaterApp::ApplicationName(const std::string& modulePath) {
  return ProgramName(modulePath);
}

bool UpdaterApp::InitInstance() {
  runStatus = kRunAnotherInstance;
  std::string holder;
  if (!AcquireGuard(holder)) {
    // Another instance runs: nothing is logged.
    ErrLine(EscapeForTerminal(ApplicationName(environment_.modulePath)) + ": another copy of the tool is running" +
            holder + "; nothing was done");
    return false;
  }
  if (!PassGuard()) return false;

  LoadLogFilePath(environment_.modulePath);
  // Lines that an earlier run could not write before it ended come first.
  RecoverInterruptedBlocks(LoadString(kMsgRecoveredLines));
  const std::string name = ApplicationName(environment_.modulePath);
  LogText(LogLevel::kInfo, ">>> start [" + name + "]");
  {
    UpdateDialog dialog(environment_, runStatus, nullptr, options_.request);
    SetMainWindow(&dialog);
    dialog.DoModal();  // the update run happens in here
    SetMainWindow(nullptr);
  }
  LogText(LogLevel::kInfo, "end [" + name + "] <<<");
  SyncLog();
  return false;
}

int UpdaterApp::ExitInstance() { return runStatus; }

bool UpdaterApp::PassGuard() {
  if (afterGuard_ && !afterGuard_()) {
    runStatus = kExitUsage;
    return false;
  }
  // --events: the output is opened once the guard has passed (#33).
  if (std::string why; events_ != nullptr && !events_->Start(why)) {
    Err("dlqj417: cannot write the events '" + EscapeForTerminal(*options_.request.EventsPath()) + "': " + why + "\n");
    runStatus = kExitUsage;
    return false;
  }
  started_ = true;
  return true;
}

int UpdaterApp::Run() {
  switch (options_.action) {
    case ProgramAction::kHelp:
      Out(UsageText());
      return kRunSucceeded;
    case ProgramAction::kVersion:
      Out(VersionText());
      return kRunSucceeded;
    case ProgramAction::kUsageError: {
      const std::string name = EscapeForTerminal(ApplicationName(environment_.modulePath));
      Err(name + ": " + EscapeForTerminal(options_.error) + "\nTry '" + name + " --help' for the options.\n");
      return kExitUsage;
    }
    case ProgramAction::kList:
      return ListConnectedPrinters(options_.json);
    case ProgramAction::kRun:
      break;
  }
  return RunUpdateReported();
}

int UpdaterApp::RunUpdateReported() {
  if (!report_) {
    const int exitCode = RunUpdate();
    if (events_) events_->End(exitCode);
    return exitCode;
  }
  RunFacts& facts = report_->facts;
  facts.origin = ReportOrigin{ProgramVersion(), HostName()};
  facts.startedAt = CurrentUtcTimestamp();
  facts.targetPrinter = options_.request.TargetPrinter();
  facts.sideBySide = options_.request.SideBySide();
  const int exitCode = RunUpdate();
  if (events_) events_->End(exitCode);
  WriteRunReport(exitCode);
  return exitCode;
}

void UpdaterApp::WriteRunReport(int exitCode) {
  // A copy refused at the guard touches no file, the report's least.
  if (report_->written || !started_) return;
  report_->written = true;
  report_->facts.endedAt = CurrentUtcTimestamp();
  report_->facts.exitCode = exitCode;
  WriteReport(ReportText(RunReport(report_->recorder.Record(), report_->facts)));
}

void UpdaterApp::WriteReport(const std::string& text) {
  const std::string& path = *options_.request.ReportPath();
  const std::string said = EscapeForTerminal(ApplicationName(environment_.modulePath)) + ": the report " +
                           EscapeForTerminal(path) + " was not written: ";
  if (NamesStandardOutput(path)) {
    // As bounded as standard error: a reader that does not read holds the
    // end of the process no longer than that.
    if (environment_.console == nullptr) return;
    switch (environment_.console->OutWithin(text, kOutputWriteBound)) {
      case BoundedOut::kWritten: return;
      case BoundedOut::kFailed: ErrLine(said + "standard output takes nothing (a full disk?)"); return;
      case BoundedOut::kReaderGone: ErrLine(said + "nobody reads standard output"); return;
      case BoundedOut::kTimedOut:
        ErrLine(said + "standard output took not all of it within " + std::to_string(kOutputWriteBound.count()) +
                " ms (nobody reads it?)");
        return;
    }
    return;
  }
  if (const auto failure = WriteOutputFile(path, text)) ErrLine(said + *failure);
}

int UpdaterApp::RunUpdate() {
  ResetLogFailure();
  const std::string name = EscapeForTerminal(ApplicationName(environment_.modulePath));
  SetLogFailureReport([this, name](const std::string& path) {
    ErrLine(name + ": the log " + EscapeForTerminal(path) +
            " cannot be written (no such place, no permission, a full disk, or a link or a file with a second name "
            "there): lines are lost");
  });
  SetLogNoticeReport([this, name](LogNotice notice, const std::string& path) {
    const std::string file = EscapeForTerminal(path);
    if (notice == LogNotice::kNotRotated) {
      ErrLine(name + ": the log " + file + " is past 10 MiB but cannot be moved to " + file +
              ".bak (a folder, a link or a file with a second name there, or no permission): it is kept and grows on");
    } else {
      ErrLine(name + ": " + file +
              " is not one of the log's journals (a link, a file with a second name, or not log lines): left alone");
    }
  });
  const int exitCode = RunUpdateShown();
  SetLogNoticeReport(nullptr);
  SetLogFailureReport(nullptr);
  return exitCode;
}

int UpdaterApp::RunUpdateShown() {
  // Someone watches on a terminal: the run is drawn there as it goes. The
  // display only observes; the run, its waits and its log are the same.
  std::optional<TerminalDisplay> display;
  if (progress_) {
    display.emplace(progress_, *environment_.console);
    environment_.console->RouteErrLines([progress = progress_](const std::string& line) { progress->Note(line); });
  }
  InitInstance();
  const int exitCode = ExitInstance();
  if (progress_) environment_.console->RouteErrLines(nullptr);
  RunEnd end;
  end.exitCode = exitCode;
  end.mode = options_.request.SideBySide() ? RunMode::kSideBySide : RunMode::kOneAfterAnother;
  end.logPath = LogFilePath();
  end.logWritten = !LogWriteFailed();
  end.failures = failures_->Failures();
  const std::string closing = ClosingLine(ApplicationName(environment_.modulePath), end);
  if (display) {
    display->Finish(closing, exitCode == kRunSucceeded);
  } else if (exitCode != kRunSucceeded && exitCode != kRunAnotherInstance && exitCode != kExitUsage) {
    // Off a terminal a run is quiet on success and says in one line what
    // failed; another copy and a refusal have said it already.
    ErrLine(closing);
  }
  return exitCode;
}

int UpdaterApp::ListConnectedPrinters(bool json) {
  const std::string name = EscapeForTerminal(ApplicationName(environment_.modulePath));
  std::string holder;
  if (!AcquireGuard(holder)) {
    Err(name + ": another copy of the tool is running" + holder + "; list the printers once it has ended\n");
    return kRunAnotherInstance;
  }
  if (!PassGuard()) return kExitUsage;
  if (!environment_.usb.IsAvailable()) {
    Err(name + ": the USB library could not be started on this system; no printer can be listed\n");
    return kRunStoppedInDiscovery;
  }
  const std::vector<ListedPrinter> printers = ListPrinters(environment_.usb, environment_.clock, environment_.stop);
  if (environment_.stop->Requested()) return ExitCodeOfStop(environment_.stop->Reason());
  const int exitCode = printers.empty() ? kRunStoppedInDiscovery : kRunSucceeded;
  // An inventory gets its document also when there is no printer.
  if (json) {
    Out(ReportText(PrinterListReport(printers, ReportOrigin{ProgramVersion(), HostName()},
                                     CurrentUtcTimestamp(), exitCode)));
  }
  if (printers.empty()) {
    Err(name + ": no QJ417 printer found\n");
    return exitCode;
  }
  if (!json) Out(FormatPrinterList(printers));
  return exitCode;
}

bool UpdaterApp::AcquireGuard(std::string& holder) {
  GuardReport report;
  guard_ = InstanceGuard::Acquire(guardName_, &report);
  const std::string name = EscapeForTerminal(ApplicationName(environment_.modulePath));
  for (const std::string& note : report.notes) ErrLine(name + ": " + EscapeForTerminal(note));
  holder = report.holder.empty() || guard_ ? std::string() : " (" + EscapeForTerminal(report.holder) + ")";
  return guard_ != nullptr;
}

// Without a console the text is dropped, and the exit code is all the caller gets.
void UpdaterApp::Out(const std::string& text) {
  if (environment_.console != nullptr) environment_.console->Out(text);
}

void UpdaterApp::Err(const std::string& text) {
  if (environment_.console != nullptr) environment_.console->Err(text);
}

void UpdaterApp::ErrLine(const std::string& line) {
  if (environment_.console != nullptr) environment_.console->ErrLine(line);
}

}  // namespace qj
