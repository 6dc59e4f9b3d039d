// dlqj417: updates the firmware data of the connected QJ417 printers. The
// only argument, optional, is the 1-based number of the one printer to
// update; --help, --version and --list are options (see UsageText). The exit
// code tells the outcome: 0 success, 1 stopped while finding the printers, 2
// a printer failed during its update, 3 another instance runs, 64 a bad
// option, 128 + a signal's number when a signal stopped the run.
#include <cstdlib>
#include <memory>
#include <mutex>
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
#include "ui/terminal_text.h"
#include "update/critical_windows.h"

namespace {

// Gives the lines still queued for standard error at most a second to go
// out, then lets the process end without them.
struct ErrLinesFinish {
  qj::StandardConsole& console;
  ~ErrLinesFinish() { console.FinishErrLines(); }
};

// Who hears the system's announcement of a shutdown: the application while
// it runs.
struct ShutdownListener {
  std::mutex mutex;
  qj::UpdaterApp* app = nullptr;
};

// While the application runs, a signal that asks the process to stop, and a
// shutdown that the system announces, are requests to the run.
struct Attached {
  Attached(qj::UpdaterApp& app, ShutdownListener& listener)
      : signals([&app](int signal) { app.OnStopSignal(signal); }), listener(listener) {
    const std::lock_guard<std::mutex> hold(listener.mutex);
    listener.app = &app;
  }
  ~Attached() {
    const std::lock_guard<std::mutex> hold(listener.mutex);
    listener.app = nullptr;
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  qj::StopSignals signals;
  ShutdownListener& listener;
};

}  // namespace

int main(int argc, char** argv) {
  // First of all: a closed standard stream's number must not go to the next
  // file opened, where the stream's output would land.
  qj::OpenClosedStandardDescriptors();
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
  // A shutdown forced past the inhibitor is a request to stop, as SIGTERM
  // is: the printers inside their windows finish, no other starts.
  ShutdownListener listener;
  const auto inhibitor = qj::MakeSystemShutdownInhibitor(
      [debug](const std::string& line) {
        if (debug) console.ErrLine(line);
      },
      [&listener] {
        const std::lock_guard<std::mutex> hold(listener.mutex);
        if (listener.app == nullptr) return;
        console.ErrLine(qj::EscapeForTerminal(qj::UpdaterApp::ApplicationName(qj::CurrentModulePath())) +
                        ": the system announces a shutdown: stopping as for SIGTERM");
        listener.app->OnStopSignal(qj::StopSignals::kTerminate);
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
  services.whileRunning = [&listener](qj::UpdaterApp& app) -> std::shared_ptr<void> {
    return std::make_shared<Attached>(app, listener);
  };
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The backend's diagnostics go where the operator's lines go: through the
  // terminal display while it draws, else through the console's queue to
  // standard error.
  return qj::RunProgram(console, clock, [] { return qj::MakeSystemUsbLibrary(console); }, qj::CurrentModulePath(),
                        std::move(arguments), qj::kInstanceGuardName, services);
}
