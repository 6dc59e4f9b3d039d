#include "app/program_run.h"

namespace qj {

int RunProgram(Console& console, Clock& clock, const std::function<std::unique_ptr<UsbLibrary>()>& makeUsb,
               std::string modulePath, std::vector<std::string> arguments, const std::string& guardName,
               const ProgramServices& services) {
  // Declared first, so it ends after everything below.
  std::unique_ptr<InstanceGuard> guard;
  const std::unique_ptr<UsbLibrary> usb = makeUsb();
  RunEnvironment environment{clock, *usb, std::move(modulePath), std::move(arguments)};
  environment.console = &console;
  environment.stop = services.stop;
  environment.windows = services.windows;
  UpdaterApp app(std::move(environment), guardName);
  std::shared_ptr<void> attached = services.whileRunning ? services.whileRunning(app) : nullptr;
  const int exitCode = app.Run();
  attached.reset();
  guard = app.TakeGuard();
  return exitCode;
}

}  // namespace qj
