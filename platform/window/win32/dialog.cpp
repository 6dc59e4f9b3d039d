#include "platform/window/dialog.h"

#include <mutex>

#include "platform/window/thread_windows.h"
#include "platform/window/win32/dialog_template.h"
#include "platform/window/win32/window_access.h"

// After the Windows API itself, which it builds on.
#include <commctrl.h>

// The Windows backend's dialogs: the system's dialog functions create them
// from the program's dialog resource of the template's id, or, for a
// template that has none, from the template's data. The modal loop is the
// system's own.

namespace qj {
namespace {

// The results that a dialog procedure returns itself rather than through
// the window's message result.
bool ReturnsItsResultDirectly(UINT message) {
  switch (message) {
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM:
      return true;
    default:
      return false;
  }
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // The object comes with the creation; from here on the dialog is its.
    WindowAccess::Attach(*reinterpret_cast<Dialog*>(lParam), hwnd);
    lParam = 0;
  }
  LRESULT result = 0;
  if (!WindowAccess::Handle(hwnd, message, wParam, lParam, result)) return FALSE;
  if (message == WM_QUERYDRAGICON) {
    // The layer answers with its icon; the system wants the icon's handle.
    return Window::IconHandleOf(reinterpret_cast<const Icon*>(result));
  }
  if (ReturnsItsResultDirectly(message)) return result;
  SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

void RegisterControlClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
  });
}

bool HasDialogResource(std::uint16_t id) {
  return FindResourceA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5)) != nullptr;
}

}  // namespace

bool Dialog::CreateFromTemplate(const DialogTemplate& t, Window* owner) {
  if (TakeWindowCreationFailure()) return false;
  RegisterControlClasses();
  HINSTANCE module = GetModuleHandleA(nullptr);
  HWND ownerWindow = owner != nullptr ? ToHwnd(owner->handle()) : nullptr;
  const auto self = reinterpret_cast<LPARAM>(this);
  if (HasDialogResource(t.id)) {
    CreateDialogParamA(module, MAKEINTRESOURCEA(t.id), ownerWindow, DialogProc, self);
  } else {
    const std::vector<std::uint32_t> data = BuildDialogTemplate(t);
    CreateDialogIndirectParamA(module, reinterpret_cast<LPCDLGTEMPLATEA>(data.data()), ownerWindow, DialogProc,
                               self);
  }
  // A template with the visible style is shown by the system, through the
  // position-changing message, after the initialisation.
  return Exists();
}

std::intptr_t Dialog::DoModal() {
  if (template_ == nullptr) return -1;
  Window* owner = GetSafeOwner(parent_);
  BeginNewWindow(true);
  if (TakeWindowCreationFailure()) return -1;
  RegisterControlClasses();
  HINSTANCE module = GetModuleHandleA(nullptr);
  HWND ownerWindow = owner != nullptr ? ToHwnd(owner->handle()) : nullptr;
  const auto self = reinterpret_cast<LPARAM>(this);
  // The system disables the owner for the dialog's time and runs the loop;
  // a dialog ended in its initialisation never enters the loop.
  INT_PTR result = -1;
  if (HasDialogResource(template_->id)) {
    result = DialogBoxParamA(module, MAKEINTRESOURCEA(template_->id), ownerWindow, DialogProc, self);
  } else {
    const std::vector<std::uint32_t> data = BuildDialogTemplate(*template_);
    result = DialogBoxIndirectParamA(module, reinterpret_cast<LPCDLGTEMPLATEA>(data.data()), ownerWindow,
                                     DialogProc, self);
  }
  if (Exists()) DestroyWindow();
  return result == -1 ? -1 : result_;
}

Rect Dialog::MapDialogRect(Rect units) const {
  RECT r{units.left, units.top, units.right, units.bottom};
  if (Exists()) ::MapDialogRect(ToHwnd(handle()), &r);
  return Rect{r.left, r.top, r.right, r.bottom};
}

void Dialog::GotoDlgCtrl(int id) {
  if (!Exists()) return;
  HWND control = GetDlgItem(ToHwnd(handle()), id);
  if (control != nullptr) SendMessage(Msg::NextDlgCtl, reinterpret_cast<std::uintptr_t>(control), 1);
}

void Dialog::EndDialog(std::intptr_t result) {
  ended_ = true;
  result_ = result;
  if (modal_ && Exists()) ::EndDialog(ToHwnd(handle()), result);
}

}  // namespace qj
