/*
 * Runs the main window: it binds twelve text fields to their controls, adds the About item, draws
 * the icon while minimised and strips requests to show the window. A version check's texts go from
 * ShowReportedTexts into the fields of that check, and from there through the data exchange and
 * kBindings to the controls. WindowProc picks out the messages handled here and leaves the rest to
 * Dialog.
 */
#include "ui/main_form.h"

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
  // A pointer to member names the field without naming a form, so one constant table serves every
  // instance. The row {kIdcData2AfterVersion, &MainForm::afterVersion, 1} ties that control to
  // afterVersion[1] of the form that runs the exchange.
  std::array<std::string, MainForm::kImages> MainForm::*texts;
  std::size_t image;
};

constexpr Binding kBindings[] = {
    {kIdcData1AfterChecksum, &MainForm::afterChecksum, 0},
    {kIdcData1AfterVersion, &MainForm::afterVersion, 0},
    {kIdcData2AfterChecksum, &MainForm::afterChecksum, 1},
    {kIdcData2AfterVersion, &MainForm::afterVersion, 1},
    {kIdcData1BeforeChecksum, &MainForm::beforeChecksum, 0},
    {kIdcData1BeforeVersion, &MainForm::beforeVersion, 0},
    {kIdcData2BeforeChecksum, &MainForm::beforeChecksum, 1},
    {kIdcData2BeforeVersion, &MainForm::beforeVersion, 1},
    {kIdcData3AfterChecksum, &MainForm::afterChecksum, 2},
    {kIdcData3BeforeChecksum, &MainForm::beforeChecksum, 2},
    {kIdcData3AfterVersion, &MainForm::afterVersion, 2},
    {kIdcData3BeforeVersion, &MainForm::beforeVersion, 2},
};

constexpr int kExpectedVersionControls[MainForm::kImages] = {kIdcData1ExpectedVersion, kIdcData2ExpectedVersion,
                                                             kIdcData3ExpectedVersion};
constexpr int kExpectedChecksumControls[MainForm::kImages] = {kIdcData1ExpectedChecksum, kIdcData2ExpectedChecksum,
                                                              kIdcData3ExpectedChecksum};

}  // namespace

MainForm::MainForm(Window* parent) : Dialog(&MainDialogTemplate(), parent), icon_(LoadIconResource(kMainIconId)) {}

MainForm::~MainForm() {
  // A derived class's part is already gone here, so virtual calls made while the window is
  // destroyed end in MainForm or its bases.
  if (Exists()) DestroyWindow();
}

void MainForm::DoDataExchange(DataExchange& exchange) {
  for (const Binding& b : kBindings) exchange.Text(b.control, (this->*b.texts)[b.image]);
}

bool MainForm::OnInitDialog() {
  Dialog::OnInitDialog();
  if (Menu* menu = GetSystemMenu()) {
    const std::string about = LoadString(kStrAboutMenuItem);
    // Without a text neither the separator nor the item is added.
    if (!about.empty()) {
      menu->AppendSeparator();
      menu->Append(kAboutCommand, about);
    }
  }
  SetIcon(icon_, true);
  SetIcon(icon_, false);
  return true;
}

void MainForm::ShowExpectedVersions(const std::array<std::string, kImages>& versions) {
  for (std::size_t i = 0; i < kImages; ++i) {
    SetDlgItemText(kExpectedVersionControls[i], versions[i]);
    SetDlgItemText(kExpectedChecksumControls[i], "");
  }
}

void MainForm::ShowReportedTexts(VersionCheck check, const ReportedTexts& texts) {
  // Each conditional below yields the member itself, so the assignment lands in the chosen field.
  // The other check's fields keep their texts, and the refresh shows them again.
  const bool before = check == VersionCheck::kBefore;
  (before ? beforeVersion : afterVersion) = texts.versions;
  (before ? beforeChecksum : afterChecksum) = texts.checksums;
  UpdateData(false);
}

// Empties the fields alone; the controls keep their old texts until the next UpdateData(false).
void MainForm::ClearReportedTexts() {
  for (auto* texts : {&beforeVersion, &beforeChecksum, &afterVersion, &afterChecksum}) {
    for (std::string& text : *texts) text.clear();
  }
}

void MainForm::SetDownloadEnabled(bool enabled) { EnableDlgItem(kIdcDownload, enabled); }

std::intptr_t MainForm::WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (message) {
    case Msg::SysCommand:
      OnSysCommand(static_cast<std::uint32_t>(wParam), lParam);
      return 0;
    case Msg::Paint:
      OnPaint();
      return 0;
    case Msg::QueryDragIcon:
      return reinterpret_cast<std::intptr_t>(icon_);
    case Msg::WindowPosChanging:
      // The handler edits the message's own structure, so it must run before Dialog acts on the
      // flags.
      OnWindowPosChanging(reinterpret_cast<WindowPos*>(lParam));
      return Dialog::WindowProc(message, wParam, lParam);
    default:
      return Dialog::WindowProc(message, wParam, lParam);
  }
}

void MainForm::OnSysCommand(std::uint32_t id, std::intptr_t parameter) {
  // The system uses the low four bits of a system command itself, so they are masked off: 0x0013
  // still matches 0x0010. The About id must therefore have those bits clear.
  if ((id & 0xFFF0u) == kAboutCommand) {
    AboutDialog about(this);
    about.DoModal();
    return;
  }
  DefWindowProc(Msg::SysCommand, id, parameter);
}

void MainForm::OnPaint() {
  if (!IsIconic()) {
    DefWindowProc(Msg::Paint, 0, 0);
    return;
  }
  RecordPaint(PaintRecord{PaintRecord::Kind::EraseIconBackground, 0, 0, nullptr});
  const Rect client = GetClientRect();
  // Centres the icon, rounding up: with a client area 5 pixels wider than the icon, x is (5 + 1) /
  // 2 = 3.
  const int x = (client.Width() - kSystemIconWidth + 1) / 2;
  const int y = (client.Height() - kSystemIconHeight + 1) / 2;
  RecordPaint(PaintRecord{PaintRecord::Kind::DrawIcon, x, y, icon_});
}

void MainForm::OnWindowPosChanging(WindowPos* position) {
  // Nothing may make this dialog visible; moves, sizes and hides go through.
  if (position != nullptr) position->flags &= ~kSwpShowWindow;
}

}  // namespace qj
