// dlqj417: updates the firmware data of the connected QJ417 printers. The
// only argument, optional, is the 1-based number of the one printer to
// update; --help, --version and --list are options (see UsageText). The exit
// code tells the outcome: 0 success, 1 stopped while finding the printers, 2
// a printer failed during its update, 3 another instance runs, 64 a bad
// option, 128 + a signal's number when a signal stopped the run.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/program_run.h"
#include "platform/broken_pipe.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/module_path.h"
#include "platform/shutdown_inhibitor.h"
#include "platform/stop_requests.h"
#include "platform/stop_signals.h"
#include "platform/unattended_process.h"
#include "printer/debug_trace.h"
#include "printer/system_usb_library.h"
#include "update/critical_windows.h"

namespace {

// Gives the lines still queued for standard error at most a second to go
// out, then lets the process end without them.
struct ErrLinesFinish {
  qj::StandardConsole& console;
  ~ErrLinesFinish() { console.FinishErrLines(); }
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything can load a library or touch a drive: no failure may wait
  // for a click in a system error box.
  qj::KeepSystemErrorBoxesAway();
  qj::IgnoreBrokenPipeSignal();
  qj::IgnoreFileSizeLimitSignal();
  // Never destroyed: the threads that write to standard error (the terminal
  // display, the writer of the queued lines) may be left behind, still using
  // it, while the process ends.
  static qj::StandardConsole& console = *new qj::StandardConsole;
  // Ends after everything below: the USB library may still have a line to
  // say when it lets the printers go.
  const ErrLinesFinish finishErrLines{console};
  qj::MonotonicClock clock;
  qj::StopRequests stop;
  qj::CriticalWindows windows;
  // The system is asked not to shut down or sleep while a printer is inside
  // its critical window.
  const bool debug = qj::TraceRequested(std::getenv("DLQJ417_DEBUG"));
  const auto inhibitor = qj::MakeSystemShutdownInhibitor([debug](const std::string& line) {
    if (debug) console.ErrLine(line);
  });
  windows.AddWatcher([&inhibitor](bool anyOpen) {
    if (anyOpen) {
      inhibitor->Take(qj::kShutdownInhibitorWhy);
    } else {
      inhibitor->Release();
    }
  });
  qj::ProgramServices services;
  services.stop = &stop;
  services.windows = &windows;
  // While the application runs, a signal that asks the process to stop is a
  // request to the run.
  services.whileRunning = [](qj::UpdaterApp& app) -> std::shared_ptr<void> {
    return std::make_shared<qj::StopSignals>([&app](int signal) { app.OnStopSignal(signal); });
  };
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The backend's diagnostics go where the operator's lines go: through the
  // terminal display while it draws, else through the console's queue to
  // standard error.
  return qj::RunProgram(console, clock, [] { return qj::MakeSystemUsbLibrary(console); }, qj::CurrentModulePath(),
                        std::move(arguments), qj::kInstanceGuardName, services);
}
