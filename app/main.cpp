// dlqj417: updates the firmware data of the connected QJ417 printers. The
// only argument, optional, is the 1-based number of the one printer to
// update; --help, --version and --list are options (see UsageText). The exit
// code tells the outcome: 0 success, 1 stopped while finding the printers, 2
// a printer failed during its update, 3 another instance runs, 64 a bad
// option.
#include <string>
#include <vector>

#include "app/updater_app.h"
#include "platform/broken_pipe.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/module_path.h"
#include "printer/system_usb_library.h"

namespace {

// Gives the lines still queued for standard error at most a second to go
// out, then lets the process end without them.
struct ErrLinesFinish {
  qj::StandardConsole& console;
  ~ErrLinesFinish() { console.FinishErrLines(); }
};

}  // namespace

int main(int argc, char** argv) {
  qj::IgnoreBrokenPipeSignal();
  // Never destroyed: the threads that write to standard error (the terminal
  // display, the writer of the queued lines) may be left behind, still using
  // it, while the process ends.
  static qj::StandardConsole& console = *new qj::StandardConsole;
  // Ends after everything below: the USB library may still have a line to
  // say when it lets the printers go.
  const ErrLinesFinish finishErrLines{console};
  qj::MonotonicClock clock;
  // The backend's diagnostics go where the operator's lines go: through the
  // terminal display while it draws, else through the console's queue to
  // standard error.
  const auto usb = qj::MakeSystemUsbLibrary(console);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  qj::RunEnvironment environment{clock, *usb, qj::CurrentModulePath(), std::move(arguments)};
  environment.console = &console;
  qj::UpdaterApp app(std::move(environment));
  return app.Run();
}
