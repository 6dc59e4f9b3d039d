// dlqj417: updates the firmware data of the connected QJ417 printers. The
// only argument, optional, is the 1-based number of the one printer to
// update. The exit code tells the outcome: 0 success, 1 stopped while finding
// the printers, 2 a printer failed during its update, 3 another instance runs.
#include <string>
#include <vector>

#include "app/updater_app.h"
#include "platform/clock.h"
#include "platform/module_path.h"
#include "printer/libusb_library.h"

int main(int argc, char** argv) {
  qj::MonotonicClock clock;
  qj::LibusbLibrary usb;
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  qj::UpdaterApp app(qj::RunEnvironment{clock, usb, qj::CurrentModulePath(), std::move(arguments)});
  return app.Run();
}
