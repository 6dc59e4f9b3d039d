// dlqj417: updates the firmware data of the connected QJ417 printers. The
// only argument, optional, is the 1-based number of the one printer to
// update; --help, --version and --list are options (see UsageText). The exit
// code tells the outcome: 0 success, 1 stopped while finding the printers, 2
// a printer failed during its update, 3 another instance runs, 64 a bad
// option.
#include <string>
#include <vector>

#include "app/program_run.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/module_path.h"
#include "platform/unattended_process.h"
#include "printer/system_usb_library.h"

int main(int argc, char** argv) {
  // Before anything can load a library or touch a drive: no failure may wait
  // for a click in a system error box.
  qj::KeepSystemErrorBoxesAway();
  // Static: the terminal display's thread may still use it while the
  // process ends.
  static qj::StandardConsole console;
  qj::MonotonicClock clock;
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The backend's diagnostics go where the operator's lines go: through the
  // terminal display while it draws, else straight to standard error.
  return qj::RunProgram(console, clock, [] { return qj::MakeSystemUsbLibrary(console); }, qj::CurrentModulePath(),
                        std::move(arguments));
}
