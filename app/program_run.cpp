#include "app/program_run.h"

#include "app/program_options.h"
#include "app/usb_recording_start.h"
#include "ui/terminal_text.h"
#include "update/run_status.h"

namespace qj {

int RunProgram(Console& console, Clock& clock, const std::function<std::unique_ptr<UsbLibrary>()>& makeUsb,
               std::string modulePath, std::vector<std::string> arguments, const std::string& guardName,
               const ProgramServices& services) {
  // Declared first, so it ends after everything below.
  std::unique_ptr<InstanceGuard> guard;
  // --record: the run and --list speak through a recorder, which starts
  // once the guard has passed; the other actions reach no printer, and a
  // refused command line stays refused.
  auto usb = std::make_unique<RecordableUsb>(makeUsb());
  // The one reading of the command line: the application and the recording
  // take what it asks from here.
  const ProgramOptions options = ParseProgramOptions(arguments);
  const bool reachesPrinters = options.action == ProgramAction::kRun || options.action == ProgramAction::kList;
  const std::string& recordPath = options.request.RecordPath();
  RunEnvironment environment{clock, *usb, std::move(modulePath)};
  environment.console = &console;
  environment.stop = services.stop;
  environment.windows = services.windows;
  UpdaterApp app(std::move(environment), options, guardName);
  if (!recordPath.empty() && reachesPrinters) {
    app.SetAfterGuard([&] {
      std::string why;
      if (usb->StartRecording(clock, recordPath, console, why)) return true;
      console.Err("dlqj417: cannot write the recording '" + EscapeForTerminal(recordPath) + "': " + why + "\n");
      return false;
    });
  }
  std::shared_ptr<void> attached = services.whileRunning ? services.whileRunning(app) : nullptr;
  const int exitCode = app.Run();
  attached.reset();
  guard = app.TakeGuard();
  return exitCode;
}

}  // namespace qj
