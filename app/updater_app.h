#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/program_options.h"
#include "platform/instance_guard.h"
#include "ui/run_observer.h"
#include "update/run_environment.h"

namespace qj {

class RunEventsSession;
class RunFailureNotes;
class TerminalProgress;

// The name of the single-instance guard, the same text as the main dialog's
// caption.
inline constexpr const char* kInstanceGuardName = "ORVAN QJ417 Update Tool";

// The application: one instance at a time, the start and end lines of the
// log, the hidden main dialog with its update run, and the run's status as
// the exit code.
class UpdaterApp {
 public:
  // options: what the command line asks, read once (ParseProgramOptions).
  // guardName names the single-instance guard; tests that run programs side
  // by side give each its own.
  UpdaterApp(RunEnvironment environment, ProgramOptions options, std::string guardName = kInstanceGuardName);
  ~UpdaterApp();
  UpdaterApp(const UpdaterApp&) = delete;
  UpdaterApp& operator=(const UpdaterApp&) = delete;

  // Start-up; always false, so no message loop follows.
  bool InitInstance();
  // The exit code: runStatus.
  int ExitInstance();
  // What the command line asks for: the update run (InitInstance, then
  // ExitInstance), or one of the options, which touch no printer unless
  // they list them. Returns the exit code.
  int Run();

  // 0 after construction, 3 at start-up; the run sets 1, 2 and 0.
  std::int32_t runStatus = 0;

  // The executable's file name without directory and extension.
  static std::string ApplicationName(const std::string& modulePath);

  // A signal that asks the process to stop (SIGINT, SIGTERM, SIGHUP and
  // every other whose default action ends the process), or the terminal's
  // stop (SIGTSTP), from StopSignals' thread. A request to
  // stop is handed to the run, which lets the printers inside their
  // critical window finish and starts no other; standard error says at once
  // which printers are being finished. The terminal's stop waits until no
  // printer is inside its window, where stopped time would count against
  // the image's time limit.
  void OnStopSignal(int signal);
  // What stops the process for the terminal's stop; tests put their own.
  void SetProcessStopper(std::function<void()> stopper) { stopProcess_ = std::move(stopper); }
  // The single-instance guard, if the run took it, for the caller to release
  // once the USB library is gone (RunProgram).
  std::unique_ptr<InstanceGuard> TakeGuard() { return std::move(guard_); }
  // What is done once the guard has passed and before anything else (the
  // run's log, the printer list): the start of a USB recording, which a
  // copy that ends with 3 must not touch. False when it cannot be done,
  // having said why: the program then ends with 64 and writes nothing.
  void SetAfterGuard(std::function<bool()> afterGuard) { afterGuard_ = std::move(afterGuard); }

 private:
  // The update run, with a lost log line said on standard error, and its
  // report when one was asked for.
  int RunUpdate();
  // The update run and, when a report is asked for, its JSON report.
  int RunUpdateReported();
  // Writes the run's report once, with the exit code; not for a copy
  // refused at the guard.
  void WriteRunReport(int exitCode);
  // The run, drawn on standard error when that is a terminal.
  int RunUpdateShown();
  // --list: the guard, then every printer's state on standard output, as a
  // table or as JSON.
  int ListConnectedPrinters(bool json);
  // Writes a report's text to the request's report path ("-": standard
  // output); a report that cannot be written is said in one line on
  // standard error.
  void WriteReport(const std::string& text);
  void Out(const std::string& text);
  void Err(const std::string& text);
  // One line for the operator, drawn above a terminal display's lines.
  void ErrLine(const std::string& line);
  // Takes the single-instance guard, and says on standard error what the
  // operator should know of it. False when another copy holds it; holder
  // then names that copy as " (process 4711 (dlqj417) of user alice)", or is
  // empty where it cannot be told.
  bool AcquireGuard(std::string& holder);

  // The run's report: its recorder and what it says of the run as a whole.
  struct Report;

  RunEnvironment environment_;
  const ProgramOptions options_;
  std::string guardName_;
  StopRequests ownStop_;
  CriticalWindows ownWindows_;
  // A terminal's stop that waits for the last critical window to close.
  std::atomic<bool> stopDeferred_{false};
  std::function<void()> stopProcess_;
  // Held until the application ends, unless TakeGuard hands it on.
  std::unique_ptr<InstanceGuard> guard_;
  std::function<bool()> afterGuard_;
  // The guard passed, and what follows it did too: a run whose report may
  // be written. A copy that ends with 3 writes none.
  bool started_ = false;
  // The guard passed and then what follows it; false, with runStatus at
  // 64, when that failed.
  bool PassGuard();
  // Who watches an update run beside the environment's observer, made once
  // with the application: the terminal display's lines when standard error
  // is a terminal, the report's recorder when a report is asked for, and the
  // events when they are asked for.
  std::shared_ptr<TerminalProgress> progress_;
  std::unique_ptr<Report> report_;
  // --events=FILE: the events' output, opened once the guard has passed.
  std::unique_ptr<RunEventsSession> events_;
  // What failed, for the closing line.
  std::unique_ptr<RunFailureNotes> failures_;
  RunObservers observers_;
};

}  // namespace qj
