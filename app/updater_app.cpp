#include "app/updater_app.h"

#include "diag/log_file.h"
#include "update/run_status.h"

namespace qj {

UpdaterApp::UpdaterApp(RunEnvironment environment, std::string guardName)
    : environment_(std::move(environment)), guardName_(std::move(guardName)) {}

std::string UpdaterApp::ApplicationName(const std::string& modulePath) {
  const std::size_t slash = modulePath.find_last_of('/');
  std::string name = slash == std::string::npos ? modulePath : modulePath.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

bool UpdaterApp::InitInstance() {
  runStatus = kRunAnotherInstance;
  guard_ = InstanceGuard::Acquire(guardName_);
  if (!guard_) return false;  // another instance runs: nothing is logged

  LoadLogFilePath(environment_.modulePath);
  const std::string name = ApplicationName(environment_.modulePath);
  LogInfo(">>> start [%s]", name.c_str());
  {
    UpdateDialog dialog(environment_, runStatus);
    SetMainWindow(&dialog);
    dialog.DoModal();  // the update run happens in here
    SetMainWindow(nullptr);
  }
  LogInfo("end [%s] <<<", name.c_str());
  return false;
}

int UpdaterApp::ExitInstance() { return runStatus; }

int UpdaterApp::Run() {
  InitInstance();
  return ExitInstance();
}

}  // namespace qj
