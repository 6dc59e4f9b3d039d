#include "app/program_run.h"

namespace qj {

int RunProgram(Console& console, Clock& clock, const std::function<std::unique_ptr<UsbLibrary>()>& makeUsb,
               std::string modulePath, std::vector<std::string> arguments, const std::string& guardName) {
  // Declared first, so it ends after everything below.
  std::unique_ptr<InstanceGuard> guard;
  const std::unique_ptr<UsbLibrary> usb = makeUsb();
  RunEnvironment environment{clock, *usb, std::move(modulePath), std::move(arguments)};
  environment.console = &console;
  UpdaterApp app(std::move(environment), guardName);
  const int exitCode = app.Run();
  guard = app.TakeGuard();
  return exitCode;
}

}  // namespace qj
