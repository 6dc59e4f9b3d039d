#include "platform/window/dialog.h"

namespace qj {
namespace {

// The templates' font, 8-point, has average character cells of 6 x 13
// pixels; a dialog unit is a quarter of the width and an eighth of the
// height.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

}  // namespace

// Integer division drops the fraction: 7 units across are 42 / 4 = 10 pixels, 10 units down are
// 130 / 8 = 16.
int DialogUnitsToPixelsX(int units) { return units * kBaseUnitX / 4; }
int DialogUnitsToPixelsY(int units) { return units * kBaseUnitY / 8; }

// Must run before the window is created: the InitDialog handler may already call EndDialog, and a
// later reset would lose that result.
void Dialog::BeginNewWindow(bool modal) {
  ended_ = false;
  modal_ = modal;
  result_ = -1;
  focus_ = 0;
}

std::intptr_t ProgressCtrl::SendMessage(Msg message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (dialog_ == nullptr || !dialog_->Exists()) return 0;
  return dialog_->SendDlgItemMessage(id_, message, wParam, lParam);
}

void DataExchange::Text(int id, std::string& value) {
  ids_.push_back(id);
  if (save_) value = dialog_.GetDlgItemText(id);
  else dialog_.SetDlgItemText(id, value);
}

void DataExchange::Control(int id, ProgressCtrl& control) {
  ids_.push_back(id);
  control.Attach(&dialog_, id);
}

bool Dialog::Create(const DialogTemplate& dialogTemplate, Window* parent) {
  template_ = &dialogTemplate;
  parent_ = parent;
  BeginNewWindow(false);
  return CreateFromTemplate(dialogTemplate, GetSafeOwner(parent));
}

Window* Dialog::GetSafeOwner(Window* parent) {
  Window* owner = parent != nullptr ? parent : MainWindow();
  // The dialog may itself be the registered main window, and no window can own itself.
  return (owner == this || owner == nullptr || !owner->Exists()) ? nullptr : owner;
}

bool Dialog::UpdateData(bool saveAndValidate) {
  if (!Exists()) return false;
  DataExchange exchange(*this, saveAndValidate);
  DoDataExchange(exchange);
  lastExchange_ = exchange.ExchangedIds();
  return true;
}

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::OnOK() {
  if (UpdateData(true)) EndDialog(kIdOk);
}

void Dialog::OnCancel() { EndDialog(kIdCancel); }

bool Dialog::OnCommand(int, int) { return false; }

std::intptr_t Dialog::WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (message) {
    case Msg::InitDialog:
      return OnInitDialog() ? 1 : 0;
    case Msg::Command: {
      // The low 16 bits carry the control id, the high 16 the notification code: wParam 2 is id 2
      // with code 0, which reaches OnCancel unless OnCommand takes it.
      const int id = static_cast<int>(wParam & 0xFFFF);
      const int code = static_cast<int>((wParam >> 16) & 0xFFFF);
      if (OnCommand(id, code)) return 0;
      if (id == kIdOk) OnOK();
      else if (id == kIdCancel) OnCancel();
      return 0;
    }
    case Msg::Close:
      // Closing goes through the cancel command, so OnCommand and OnCancel overrides see it;
      // DefWindowProc would destroy the window without setting a result.
      SendMessage(Msg::Command, static_cast<std::uintptr_t>(kIdCancel));
      return 0;
    case Msg::NextDlgCtl:
      // With lParam set, wParam names the control to focus.
      if (lParam != 0) focus_ = static_cast<int>(wParam);
      return DefWindowProc(message, wParam, lParam);
    default:
      return DefWindowProc(message, wParam, lParam);
  }
}

}  // namespace qj
