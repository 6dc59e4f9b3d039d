#include "update/update_dialog.h"

#include "res/dialog_templates.h"

namespace qj {

UpdateDialog::UpdateDialog(RunEnvironment& environment, std::int32_t& runStatus, Window* parent)
    : MainForm(parent),
      imageSet(environment.imageMemory != nullptr ? *environment.imageMemory : HeapImageMemory()),
      environment_(environment),
      clock_(environment.clock),
      observer_(environment.observer != nullptr ? *environment.observer : NoRunObserver()),
      runStatus_(runStatus),
      stop_(environment.stop != nullptr ? *environment.stop : ownStop_),
      windows_(environment.windows != nullptr ? *environment.windows : ownWindows_) {}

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

}  // namespace qj
