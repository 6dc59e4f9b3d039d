/*
 * Starts the update from the dialog's own initialisation: OnInitDialog prepares menu, icons, image
 * set and expected versions, then calls OnDownload before it returns. Reported texts reach the
 * form through a table of member pointers, so the update code can work on plain strings.
 * WindowProc picks out the messages this class treats itself and passes the others to Dialog.
 */
#include "ui/update_dialog.h"

#include "res/dialog_templates.h"
#include "res/icons.h"
#include "res/message_ids.h"
#include "res/string_table.h"
#include "ui/about_dialog.h"

namespace qj {
namespace {

// The exchange binds the twelve texts in this order of controls.
struct Binding {
  int control;
  // A pointer to a member, not to an array, so one constant table serves whichever dialog applies
  // it.
  std::array<std::string, UpdateDialog::kImages> UpdateDialog::*texts;
  std::size_t image;
};

constexpr Binding kBindings[] = {
    {kIdcData1AfterChecksum, &UpdateDialog::afterChecksum, 0},
    {kIdcData1AfterVersion, &UpdateDialog::afterVersion, 0},
    {kIdcData2AfterChecksum, &UpdateDialog::afterChecksum, 1},
    {kIdcData2AfterVersion, &UpdateDialog::afterVersion, 1},
    {kIdcData1BeforeChecksum, &UpdateDialog::beforeChecksum, 0},
    {kIdcData1BeforeVersion, &UpdateDialog::beforeVersion, 0},
    {kIdcData2BeforeChecksum, &UpdateDialog::beforeChecksum, 1},
    {kIdcData2BeforeVersion, &UpdateDialog::beforeVersion, 1},
    {kIdcData3AfterChecksum, &UpdateDialog::afterChecksum, 2},
    {kIdcData3BeforeChecksum, &UpdateDialog::beforeChecksum, 2},
    {kIdcData3AfterVersion, &UpdateDialog::afterVersion, 2},
    {kIdcData3BeforeVersion, &UpdateDialog::beforeVersion, 2},
};

constexpr int kExpectedVersionControls[UpdateDialog::kImages] = {
    kIdcData1ExpectedVersion, kIdcData2ExpectedVersion, kIdcData3ExpectedVersion};
constexpr int kExpectedChecksumControls[UpdateDialog::kImages] = {
    kIdcData1ExpectedChecksum, kIdcData2ExpectedChecksum, kIdcData3ExpectedChecksum};

}  // namespace

// The environment and runStatus are kept by reference and must outlive the dialog. A null observer
// is replaced here, so observer_ can be used without a null check.
UpdateDialog::UpdateDialog(RunEnvironment& environment, std::int32_t& runStatus, Window* parent)
    : Dialog(&MainDialogTemplate(), parent),
      imageSet(environment.imageMemory != nullptr ? *environment.imageMemory : HeapImageMemory()),
      environment_(environment),
      clock_(environment.clock),
      observer_(environment.observer != nullptr ? *environment.observer : NoRunObserver()),
      runStatus_(runStatus),
      icon_(LoadIconResource(kMainIconId)) {}

UpdateDialog::~UpdateDialog() {
  // Done here, while the members that the message handlers use still exist; in the base destructor
  // they would be gone.
  if (Exists()) DestroyWindow();
}

void UpdateDialog::DoDataExchange(DataExchange& exchange) {
  for (const Binding& b : kBindings) exchange.Text(b.control, (this->*b.texts)[b.image]);
}

bool UpdateDialog::OnInitDialog() {
  Dialog::OnInitDialog();

  if (Menu* menu = GetSystemMenu()) {
    const std::string about = LoadString(kStrAboutMenuItem);
    // Checked before the separator is added, so an empty text does not leave a separator with no
    // item below it.
    if (!about.empty()) {
      menu->AppendSeparator();
      menu->Append(kAboutCommand, about);
    }
  }
  SetIcon(icon_, true);
  SetIcon(icon_, false);

  imageSet.ReleaseImages();
  LoadExpectedVersions();
  for (std::size_t i = 0; i < kImages; ++i) {
    SetDlgItemText(kExpectedVersionControls[i], expected[i].version);
    SetDlgItemText(kExpectedChecksumControls[i], "");  // the carried checksums are not shown
  }

  // Comes last because the run happens inside this call: the controls and the image set must be
  // ready by now.
  OnDownload();
  return true;
}

void UpdateDialog::ClearReportedTexts() {
  // The list holds pointers, so the members themselves are cleared, not copies. The controls are
  // not touched here.
  for (auto* texts : {&beforeVersion, &beforeChecksum, &afterVersion, &afterChecksum}) {
    for (std::string& text : *texts) text.clear();
  }
}

void UpdateDialog::SetDownloadEnabled(bool enabled) {
  EnableDlgItem(kIdcDownload, enabled);
}

bool UpdateDialog::OnCommand(int id, int notifyCode) {
  if (id != kIdcDownload || notifyCode != kButtonClicked) return false;
  // A disabled button cannot be clicked: no second run inside the first.
  if (IsDlgItemEnabled(kIdcDownload)) OnDownload();
  return true;
}

std::intptr_t UpdateDialog::WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (message) {
    case Msg::SysCommand:
      OnSysCommand(static_cast<std::uint32_t>(wParam), lParam);
      return 0;
    case Msg::Paint:
      OnPaint();
      return 0;
    case Msg::QueryDragIcon:
      return reinterpret_cast<std::intptr_t>(OnQueryDragIcon());
    case Msg::WindowPosChanging:
      OnWindowPosChanging(reinterpret_cast<WindowPos*>(lParam));
      // The handler has already changed the flags in the structure behind lParam, so the base
      // class works with the changed ones.
      return Dialog::WindowProc(message, wParam, lParam);
    default:
      return Dialog::WindowProc(message, wParam, lParam);
  }
}

void UpdateDialog::OnSysCommand(std::uint32_t id, std::intptr_t parameter) {
  // The system uses the low four bits of a system command itself, so they are masked off: 0x0012
  // still matches kAboutCommand, 0x0010.
  if ((id & 0xFFF0u) == kAboutCommand) {
    AboutDialog about(this);
    about.DoModal();
    return;
  }
  DefWindowProc(Msg::SysCommand, id, parameter);
}

void UpdateDialog::OnPaint() {
  if (!IsIconic()) {
    DefWindowProc(Msg::Paint, 0, 0);
    return;
  }
  RecordPaint(PaintRecord{PaintRecord::Kind::EraseIconBackground, 0, 0, nullptr});
  const Rect client = GetClientRect();
  // Adding 1 before halving rounds an odd gap up: 5 spare pixels put the icon at 3, while 4 put it
  // at 2.
  const int x = (client.Width() - kSystemIconWidth + 1) / 2;
  const int y = (client.Height() - kSystemIconHeight + 1) / 2;
  RecordPaint(PaintRecord{PaintRecord::Kind::DrawIcon, x, y, icon_});
}

const Icon* UpdateDialog::OnQueryDragIcon() { return icon_; }

void UpdateDialog::OnWindowPosChanging(WindowPos* position) {
  // Nothing may make this dialog visible; moves, sizes and hides go through.
  if (position != nullptr) position->flags &= ~kSwpShowWindow;
}

}  // namespace qj
