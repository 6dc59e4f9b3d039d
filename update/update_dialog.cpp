/*
 * Ties the update run to its form and to the end of the Windows session. Showing the dialog loads
 * the expected versions and starts the run, which the download button can start again. Through
 * run_ the printer steps share the dialog's clock, images, stop requests and critical windows;
 * single steps can also be run on a port through short-lived PrinterUpdate objects. When the
 * session is about to end, the dialog requests a stop and objects for as long as a printer is
 * inside its critical window.
 */
#include "update/update_dialog.h"

#include <utility>

#include "diag/log_file.h"
#include "platform/shutdown_inhibitor.h"
#include "res/dialog_templates.h"
#include "update/phase_progress.h"

namespace qj {

// Services the environment leaves null are replaced by the dialog's own or by defaults. run_ is
// built from the members set before it, so the class must declare them ahead of run_: members are
// initialised in declaration order, not in the order written here. It also keeps a reference to
// environment.modulePath, so environment must outlive the dialog.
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
      windows_(environment.windows != nullptr ? *environment.windows : ownWindows_),
      run_{.clock = clock_,
           .usb = environment.usb,
           .stop = stop_,
           .windows = windows_,
           .observer = observer_,
           .imageSet = imageSet,
           .expected = expected,
           .modulePath = environment.modulePath,
           .console = environment.console} {
  // The windows may change on a thread that updates a printer; only a call on thread_ touches the
  // dialog's block.
  windowsWatcher_ = windows_.AddWatcher([this](bool) {
    if (std::this_thread::get_id() == thread_) ShowSessionEndBlock();
  });
}

// The watcher captures this, and windows_ may belong to the environment and outlive the dialog.
UpdateDialog::~UpdateDialog() { windows_.RemoveWatcher(windowsWatcher_); }

bool UpdateDialog::OnInitDialog() {
  MainForm::OnInitDialog();

  imageSet.ReleaseImages();
  LoadExpectedVersions();
  std::array<std::string, kImages> versions;
  for (std::size_t i = 0; i < kImages; ++i) versions[i] = expected[i].version;
  ShowExpectedVersions(versions);

  // Comes last, since run_ refers to the expected versions loaded above.
  OnDownload();
  return true;
}

bool UpdateDialog::OnCommand(int id, int notifyCode) {
  if (id != kIdcDownload || notifyCode != kButtonClicked) return false;
  // A disabled button cannot be clicked: no second run inside the first.
  if (IsDlgItemEnabled(kIdcDownload)) OnDownload();
  // Handled even when the button is disabled and nothing was started.
  return true;
}

PrinterUpdate::TextsShown UpdateDialog::IntoTheForm() {
  return [this](VersionCheck check, const ReportedTexts& texts) { ShowReportedTexts(check, texts); };
}

// This and the next wrappers run one step on a temporary PrinterUpdate with index 0 and no serial;
// its report is discarded with it.
int UpdateDialog::WakeUpPrinter(PrinterPort& port, bool* stopped) {
  return PrinterUpdate(run_, port, 0, {}, watch_).WakeUpPrinter(stopped);
}

int UpdateDialog::ChangeToLoaderMode(PrinterPort& port) {
  return PrinterUpdate(run_, port, 0, {}, watch_).ChangeToLoaderMode();
}

int UpdateDialog::ResetMode(PrinterPort& port) { return PrinterUpdate(run_, port, 0, {}, watch_).ResetMode(); }

void UpdateDialog::WaitWithProgress(std::uint32_t ms, ProgressDialog* progress, std::uint32_t stepMs) {
  // Without the qualifier the name would find this member instead of the free function.
  qj::WaitWithProgress(clock_, ms, progress, stepMs);
}

int UpdateDialog::CheckVersionBefore(PrinterPort& port, bool* alreadyNewest) {
  // The temporary's report is lost, so the texts reach the form through the callback.
  return PrinterUpdate(run_, port, 0, {}, watch_, PrinterUpdate::ImageLoading::kPerPrinter, IntoTheForm())
      .CheckVersionBefore(alreadyNewest);
}

int UpdateDialog::CheckVersionAfter(PrinterPort& port, ProgressDialog* progress) {
  return PrinterUpdate(run_, port, 0, {}, watch_, PrinterUpdate::ImageLoading::kPerPrinter, IntoTheForm())
      .CheckVersionAfter(progress);
}

int UpdateDialog::TransferImages(PrinterPort& port, ProgressDialog* progress) {
  return PrinterUpdate(run_, port, 0, {}, watch_).TransferImages(progress);
}

int UpdateDialog::WriteTimed(PrinterPort& port, const std::uint8_t* data, std::uint32_t length,
                             std::uint32_t timeoutMs, ProgressDialog* progress, int* outcome) {
  return PrinterUpdate(run_, port, 0, {}, watch_).WriteTimed(data, length, timeoutMs, progress, outcome);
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
  // 0 objects to the session's end while a window is open; 1 agrees.
  return windows_.AnyOpen() ? 0 : 1;
}

void UpdateDialog::OnEndSession(bool ending) {
  if (!ending) return;
  stop_.Request(kSessionEnd);
  EndInterrupted();
  WriteOpenBlocks();
  SyncLog();
  // Last, because the callback is promised a complete log and the system may end the process once
  // this message is answered.
  if (environment_.atSessionEnd) environment_.atSessionEnd(runStatus_);
}

// Asks for the present state instead of taking the watcher's argument, so the watcher and the
// session query can both call it.
void UpdateDialog::ShowSessionEndBlock() {
  SetSessionEndBlock(windows_.AnyOpen() ? kShutdownInhibitorWhy : "");
}

}  // namespace qj
