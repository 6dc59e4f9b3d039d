// dlqj417: updates the firmware data of the connected QJ417 printers. The
// only argument, optional, is the 1-based number of the one printer to
// update; --help, --version and --list are options (see UsageText). The exit
// code tells the outcome: 0 success, 1 stopped while finding the printers, 2
// a printer failed during its update, 3 another instance runs, 64 a bad
// option.
#include <string>
#include <vector>

#include "app/updater_app.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/module_path.h"
#include "printer/system_usb_library.h"

int main(int argc, char** argv) {
  // Static: the terminal display's thread may still use it while the
  // process ends.
  static qj::StandardConsole console;
  qj::MonotonicClock clock;
  // The backend's diagnostics go where the operator's lines go: through the
  // terminal display while it draws, else straight to standard error.
  const auto usb = qj::MakeSystemUsbLibrary(console);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  qj::RunEnvironment environment{clock, *usb, qj::CurrentModulePath(), std::move(arguments)};
  environment.console = &console;
  qj::UpdaterApp app(std::move(environment));
  return app.Run();
}
