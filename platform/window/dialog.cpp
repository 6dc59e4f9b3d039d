#include "platform/window/dialog.h"

namespace qj {
namespace {

// The templates' font, 8-point, has average character cells of 6 x 13
// pixels; a dialog unit is a quarter of the width and an eighth of the
// height.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

int& PendingCreationFailures() {
  thread_local int failures = 0;
  return failures;
}

}  // namespace

int DialogUnitsToPixelsX(int units) { return units * kBaseUnitX / 4; }
int DialogUnitsToPixelsY(int units) { return units * kBaseUnitY / 8; }

void FailNextWindowCreations(int n) { PendingCreationFailures() = n; }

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

Window* Dialog::GetSafeOwner(Window* parent) {
  Window* owner = parent != nullptr ? parent : MainWindow();
  return (owner == this || owner == nullptr || !owner->Exists()) ? nullptr : owner;
}

bool Dialog::CreateFromTemplate(const DialogTemplate& t, Window* owner) {
  int& failures = PendingCreationFailures();
  if (failures > 0) {
    --failures;
    return false;
  }
  std::vector<Control> controls;
  for (const ControlTemplate& ct : t.controls) {
    Control c;
    c.id = ct.id;
    c.className = ct.className;
    c.text = ct.text;
    c.style = ct.style;
    c.enabled = (ct.style & kWsDisabled) == 0;
    c.visible = (ct.style & kWsVisible) != 0;
    controls.push_back(std::move(c));
  }
  ended_ = false;
  result_ = -1;
  focus_ = 0;
  if (!CreateWindowState(t.caption, t.style, owner ? owner->handle() : 0, DialogUnitsToPixelsX(t.cx),
                         DialogUnitsToPixelsY(t.cy), std::move(controls))) {
    return false;
  }
  SendMessage(Msg::InitDialog);
  return Exists();
}

bool Dialog::Create(const DialogTemplate& dialogTemplate, Window* parent) {
  template_ = &dialogTemplate;
  parent_ = parent;
  if (!CreateFromTemplate(dialogTemplate, GetSafeOwner(parent))) return false;
  if (!ended_ && (dialogTemplate.style & kWsVisible)) ShowWindow(ShowCommand::ShowNormal);
  return true;
}

std::intptr_t Dialog::DoModal() {
  if (template_ == nullptr) return -1;
  Window* owner = GetSafeOwner(parent_);
  const bool disableOwner = owner != nullptr && owner->IsWindowEnabled();
  if (disableOwner) owner->EnableWindow(false);

  if (!CreateFromTemplate(*template_, owner)) {
    if (disableOwner) owner->EnableWindow(true);
    return -1;
  }
  // A modal dialog is shown whatever its template says.
  if (!ended_ && Exists()) ShowWindow(ShowCommand::ShowNormal);
  while (!ended_ && Exists()) {
    Message m;
    if (!PeekMessage(m)) {
      EndDialog(kIdCancel);
      break;
    }
    if (!IsDialogMessage(*this, m)) DispatchMessage(m);
  }
  if (disableOwner && owner->Exists()) owner->EnableWindow(true);
  DestroyWindow();
  return result_;
}

void Dialog::EndDialog(std::intptr_t result) {
  ended_ = true;
  result_ = result;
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
      const int id = static_cast<int>(wParam & 0xFFFF);
      const int code = static_cast<int>((wParam >> 16) & 0xFFFF);
      if (OnCommand(id, code)) return 0;
      if (id == kIdOk) OnOK();
      else if (id == kIdCancel) OnCancel();
      return 0;
    }
    case Msg::Close:
      SendMessage(Msg::Command, static_cast<std::uintptr_t>(kIdCancel));
      return 0;
    case Msg::NextDlgCtl:
      if (lParam != 0) focus_ = static_cast<int>(wParam);
      return 0;
    default:
      return DefWindowProc(message, wParam, lParam);
  }
}

}  // namespace qj
