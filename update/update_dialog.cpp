#include "update/update_dialog.h"

#include <utility>

#include "diag/log_file.h"
#include "platform/shutdown_inhibitor.h"
#include "res/dialog_templates.h"

namespace qj {

UpdateDialog::UpdateDialog(RunEnvironment& environment, std::int32_t& runStatus, Window* parent,
                           RunRequest request)
    : MainForm(parent),
      imageSet(environment.imageMemory != nullptr ? *environment.imageMemory : HeapImageMemory()),
      environment_(environment),
      request_(std::move(request)),
      clock_(environment.clock),
      observer_(environment.observer != nullptr ? *environment.observer : NoRunObserver()),
      runStatus_(runStatus),
      stop_(environment.stop != nullptr ? *environment.stop : ownStop_),
      windows_(environment.windows != nullptr ? *environment.windows : ownWindows_) {
  windowsWatcher_ = windows_.AddWatcher([this](bool) {
    if (std::this_thread::get_id() == thread_) ShowSessionEndBlock();
  });
}

UpdateDialog::~UpdateDialog() { windows_.RemoveWatcher(windowsWatcher_); }

bool UpdateDialog::OnInitDialog() {
  MainForm::OnInitDialog();

  imageSet.ReleaseImages();
  LoadExpectedVersions();
  std::array<std::string, kImages> versions;
  for (std::size_t i = 0; i < kImages; ++i) versions[i] = expected[i].version;
  ShowExpectedVersions(versions);

  OnDownload();
  return true;
}

bool UpdateDialog::OnCommand(int id, int notifyCode) {
  if (id != kIdcDownload || notifyCode != kButtonClicked) return false;
  // A disabled button cannot be clicked: no second run inside the first.
  if (IsDlgItemEnabled(kIdcDownload)) OnDownload();
  return true;
}

std::intptr_t UpdateDialog::WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (message) {
    case Msg::QueryEndSession:
      return OnQueryEndSession();
    case Msg::EndSession:
      OnEndSession(wParam != 0);
      return 0;
    default:
      return MainForm::WindowProc(message, wParam, lParam);
  }
}

std::intptr_t UpdateDialog::OnQueryEndSession() {
  // After the request no window opens (EnterUnlessStopped): the answer stays true.
  windows_.RequestStop(stop_, kSessionEnd);
  ShowSessionEndBlock();
  return windows_.AnyOpen() ? 0 : 1;
}

void UpdateDialog::OnEndSession(bool ending) {
  if (!ending) return;
  stop_.Request(kSessionEnd);
  EndInterrupted();
  WriteOpenBlocks();
  SyncLog();
  if (environment_.atSessionEnd) environment_.atSessionEnd(runStatus_);
}

void UpdateDialog::ShowSessionEndBlock() {
  SetSessionEndBlock(windows_.AnyOpen() ? kShutdownInhibitorWhy : "");
}

}  // namespace qj
