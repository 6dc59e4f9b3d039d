#include "platform/window/dialog.h"

#include "platform/window/thread_windows.h"

// The headless backend's dialogs: the template becomes the window's state,
// and a modal loop runs on the thread's own queue.

namespace qj {

bool Dialog::CreateFromTemplate(const DialogTemplate& t, Window* owner) {
  if (TakeWindowCreationFailure()) return false;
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
  if (!CreateWindowState(t.caption, t.style, owner ? owner->handle() : 0, DialogUnitsToPixelsX(t.cx),
                         DialogUnitsToPixelsY(t.cy), std::move(controls))) {
    return false;
  }
  SendMessage(Msg::InitDialog);
  if (!Exists()) return false;
  // As the system does, a modeless dialog of the visible style is shown once
  // it is initialised; DoModal shows a modal one whatever its style.
  if (!modal_ && !ended_ && (t.style & kWsVisible)) ShowWindow(ShowCommand::ShowNormal);
  return true;
}

std::intptr_t Dialog::DoModal() {
  if (template_ == nullptr) return -1;
  Window* owner = GetSafeOwner(parent_);
  // An owner that was already disabled, say by another modal dialog, must stay so afterwards; only
  // what is disabled here is enabled again.
  const bool disableOwner = owner != nullptr && owner->IsWindowEnabled();
  if (disableOwner) owner->EnableWindow(false);

  BeginNewWindow(true);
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
    // Messages for other windows of the thread are dispatched too, so they keep working while the
    // dialog is open.
    if (!IsDialogMessage(*this, m)) DispatchMessage(m);
  }
  // A handler may have destroyed the owner's window during the loop.
  if (disableOwner && owner->Exists()) owner->EnableWindow(true);
  DestroyWindow();
  // Still -1 if the window was destroyed without a call of EndDialog.
  return result_;
}

Rect Dialog::MapDialogRect(Rect units) const {
  return Rect{DialogUnitsToPixelsX(units.left), DialogUnitsToPixelsY(units.top), DialogUnitsToPixelsX(units.right),
              DialogUnitsToPixelsY(units.bottom)};
}

void Dialog::GotoDlgCtrl(int id) { SendMessage(Msg::NextDlgCtl, static_cast<std::uintptr_t>(id), 1); }

void Dialog::EndDialog(std::intptr_t result) {
  ended_ = true;
  result_ = result;
}

}  // namespace qj
