#include "platform/window/window.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/window/win32/window_access.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

// The Windows backend: every window is the system's own, hidden, on the
// thread that created it, and its messages come through the system's queue.
// The object is found from its window through a window property.

namespace qj {
namespace {

constexpr const char* kObjectProperty = "qj.window";
constexpr const char* kPlainWindowClass = "qj.plain";

std::string TextOf(HWND window) {
  if (window == nullptr) return {};
  const int length = GetWindowTextLengthA(window);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int copied = GetWindowTextA(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

LRESULT CALLBACK PlainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // lpCreateParams is the object that CreatePlainWindow passed as this. Binding it here lets the
  // object's WindowProc see the creation messages from WM_NCCREATE on; a message before that finds
  // no object and gets the default handling.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    WindowAccess::Attach(*static_cast<Window*>(create->lpCreateParams), hwnd);
  }
  LRESULT result = 0;
  if (WindowAccess::Handle(hwnd, message, wParam, lParam, result)) return result;
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void RegisterPlainWindowClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kPlainWindowClass;
    RegisterClassA(&windowClass);
  });
}

}  // namespace

// ------------------------------------------------------------ dispatching

Window* WindowAccess::ObjectOf(HWND hwnd) {
  return hwnd == nullptr ? nullptr : static_cast<Window*>(GetPropA(hwnd, kObjectProperty));
}

void WindowAccess::Attach(Window& window, HWND hwnd) {
  window.AttachHandle(reinterpret_cast<WindowHandle>(hwnd));
  SetPropA(hwnd, kObjectProperty, &window);
}

void WindowAccess::Detach(Window& window) {
  if (!window.Exists()) return;
  RemovePropA(ToHwnd(window.handle_), kObjectProperty);
  window.DetachHandle();
}

bool WindowAccess::Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  Window* window = ObjectOf(hwnd);
  if (window == nullptr) return false;
  // The last message a window gets. The object is let go without its WindowProc seeing the
  // message, and the default procedure still runs.
  if (message == WM_NCDESTROY) {
    Detach(*window);
    return false;
  }
  bool defaultRequested = false;
  // A handler may send its own window another message, which enters here again. Each level has its
  // own flag, and the outer pointer is put back afterwards, so a default request for the inner
  // message does not count for the outer one.
  bool* outer = window->defaultRequested_;
  window->defaultRequested_ = &defaultRequested;
  if (message == WM_WINDOWPOSCHANGING) {
    // The system's record and the layer's carry the same fields.
    auto* system = reinterpret_cast<WINDOWPOS*>(lParam);
    WindowPos pos{system->x, system->y, system->cx, system->cy, system->flags};
    result = window->WindowProc(Msg::WindowPosChanging, wParam, reinterpret_cast<std::intptr_t>(&pos));
    // Copied back before returning, so that a size changed by the handler, say cx from 300 to 0,
    // is what the default handling and then the system work with.
    system->x = pos.x;
    system->y = pos.y;
    system->cx = pos.cx;
    system->cy = pos.cy;
    system->flags = pos.flags;
  } else if (message == WM_NEXTDLGCTL && LOWORD(lParam) != 0) {
    // The layer names the control by its id, the system by its window.
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(wParam));
    result = window->WindowProc(Msg::NextDlgCtl, static_cast<std::uintptr_t>(id), lParam);
  } else {
    // Includes WM_NEXTDLGCTL with a low word of 0, where wParam is a direction and no window to
    // look up.
    result = window->WindowProc(static_cast<Msg>(message), wParam, lParam);
  }
  window->defaultRequested_ = outer;
  // A handler that did not ask for the default may have left the update region in place, and the
  // system would then make WM_PAINT again and again. The default procedure validates the window by
  // itself.
  if (message == WM_PAINT && !defaultRequested) ValidateRect(hwnd, nullptr);
  return !defaultRequested;
}

// ----------------------------------------------------------------- Window

bool Window::CreatePlainWindow(const std::string& caption) {
  if (Exists()) return false;
  RegisterPlainWindowClass();
  return CreateWindowExA(0, kPlainWindowClass, caption.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                         GetModuleHandleA(nullptr), this) != nullptr;
}

bool Window::DestroyWindow() {
  if (!Exists()) return false;
  ::DestroyWindow(ToHwnd(handle_));
  // A window of another thread cannot be destroyed from here; the object
  // lets go of it all the same.
  WindowAccess::Detach(*this);
  return true;
}

std::string Window::GetWindowText() const { return TextOf(ToHwnd(handle_)); }

void Window::SetWindowText(const std::string& text) {
  if (Exists()) SetWindowTextA(ToHwnd(handle_), text.c_str());
}

bool Window::EnableWindow(bool enable) {
  return Exists() && ::EnableWindow(ToHwnd(handle_), enable ? TRUE : FALSE) != 0;
}

bool Window::IsWindowEnabled() const { return Exists() && ::IsWindowEnabled(ToHwnd(handle_)) != 0; }
bool Window::IsWindowVisible() const { return Exists() && ::IsWindowVisible(ToHwnd(handle_)) != 0; }
bool Window::IsIconic() const { return Exists() && ::IsIconic(ToHwnd(handle_)) != 0; }

void Window::SetSessionEndBlock(const std::string& reason) {
  if (reason == sessionEndBlock_ || !Exists()) return;
  sessionEndBlock_ = reason;
  HWND hwnd = ToHwnd(handle_);
  if (reason.empty()) {
    ShutdownBlockReasonDestroy(hwnd);
    return;
  }
  const std::optional<std::wstring> wide = WideFromUtf8(reason);
  ShutdownBlockReasonCreate(hwnd, wide ? wide->c_str() : L"");
}

bool Window::ShowWindow(ShowCommand command) {
  if (!Exists()) return false;
  int show = SW_SHOW;
  switch (command) {
    case ShowCommand::Hide: show = SW_HIDE; break;
    case ShowCommand::ShowNormal: show = SW_SHOWNORMAL; break;
    case ShowCommand::Show: show = SW_SHOW; break;
    case ShowCommand::Minimize: show = SW_MINIMIZE; break;
    case ShowCommand::Restore: show = SW_RESTORE; break;
  }
  return ::ShowWindow(ToHwnd(handle_), show) != 0;
}

bool Window::SetWindowPos(int x, int y, int cx, int cy, std::uint32_t flags) {
  // A null insert-after window would mean the top of the Z order; SWP_NOZORDER makes the system
  // ignore it.
  return Exists() &&
         ::SetWindowPos(ToHwnd(handle_), nullptr, x, y, cx, cy, flags | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
}

WindowPos Window::Position() const {
  RECT r{};
  if (!Exists() || !GetWindowRect(ToHwnd(handle_), &r)) return WindowPos{};
  return WindowPos{r.left, r.top, r.right - r.left, r.bottom - r.top, 0};
}

Rect Window::GetClientRect() const {
  RECT r{};
  if (!Exists() || !::GetClientRect(ToHwnd(handle_), &r)) return Rect{};
  return Rect{r.left, r.top, r.right, r.bottom};
}

WindowHandle Window::owner() const {
  return Exists() ? reinterpret_cast<WindowHandle>(GetWindow(ToHwnd(handle_), GW_OWNER)) : 0;
}

// --------------------------------------------------------------- controls

bool Window::HasDlgItem(int id) const { return Exists() && GetDlgItem(ToHwnd(handle_), id) != nullptr; }

bool Window::IsDlgItemEnabled(int id) const {
  HWND item = Exists() ? GetDlgItem(ToHwnd(handle_), id) : nullptr;
  return item != nullptr && ::IsWindowEnabled(item) != 0;
}

void Window::EnableDlgItem(int id, bool enable) {
  if (HWND item = Exists() ? GetDlgItem(ToHwnd(handle_), id) : nullptr) ::EnableWindow(item, enable ? TRUE : FALSE);
}

void Window::SetDlgItemText(int id, const std::string& text) {
  HWND item = Exists() ? GetDlgItem(ToHwnd(handle_), id) : nullptr;
  if (item == nullptr) return;
  SetWindowTextA(item, text.c_str());
  CountTextSet(id);
}

std::string Window::GetDlgItemText(int id) const {
  return Exists() ? TextOf(GetDlgItem(ToHwnd(handle_), id)) : std::string{};
}

std::intptr_t Window::SendDlgItemMessage(int id, Msg message, std::uintptr_t wParam, std::intptr_t lParam) {
  HWND item = Exists() ? GetDlgItem(ToHwnd(handle_), id) : nullptr;
  if (item == nullptr) return 0;
  return SendMessageA(item, static_cast<UINT>(message), wParam, lParam);
}

// --------------------------------------------------------------- messages

std::intptr_t Window::SendMessage(Msg message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (!Exists()) return 0;
  if (message == Msg::WindowPosChanging) {
    // The layer's record goes to the handler as the system's would.
    auto* pos = reinterpret_cast<WindowPos*>(lParam);
    // Handle turns this record into a WindowPos for the handler and writes the changes back into
    // it, and the caller's record is then filled from it. lParam must point to a WindowPos.
    WINDOWPOS system{ToHwnd(handle_), nullptr, pos->x, pos->y, pos->cx, pos->cy, pos->flags};
    const LRESULT result =
        SendMessageA(ToHwnd(handle_), WM_WINDOWPOSCHANGING, wParam, reinterpret_cast<LPARAM>(&system));
    *pos = WindowPos{system.x, system.y, system.cx, system.cy, system.flags};
    return result;
  }
  return SendMessageA(ToHwnd(handle_), static_cast<UINT>(message), wParam, lParam);
}

bool Window::PostMessage(Msg message, std::uintptr_t wParam, std::intptr_t lParam) {
  return Exists() && PostMessageA(ToHwnd(handle_), static_cast<UINT>(message), wParam, lParam) != 0;
}

// Works in two ways. During a dispatch it only marks the request and returns 0, so an override
// cannot take the return value for the system's answer; the system's procedure runs after
// WindowProc has returned. Outside a dispatch it calls DefWindowProcA at once.
std::intptr_t Window::DefWindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (message == Msg::Paint) RecordPaint(PaintRecord{});
  if (defaultRequested_ != nullptr) {
    // Inside a dispatch: the system's default handling follows it.
    *defaultRequested_ = true;
    return 0;
  }
  return Exists() ? DefWindowProcA(ToHwnd(handle_), static_cast<UINT>(message), wParam, lParam) : 0;
}

// ----------------------------------------------------------- menu, icons

Menu* Window::GetSystemMenu() {
  if (!Exists() || (GetWindowLongA(ToHwnd(handle_), GWL_STYLE) & WS_SYSMENU) == 0) return nullptr;
  // FALSE asks for the window's own copy of the menu, which may be changed; TRUE would reset it.
  systemMenu_.native_ = reinterpret_cast<std::uintptr_t>(::GetSystemMenu(ToHwnd(handle_), FALSE));
  return systemMenu_.native_ != 0 ? &systemMenu_ : nullptr;
}

void Menu::AppendSeparator() {
  if (native_ != 0) AppendMenuA(reinterpret_cast<HMENU>(native_), MF_SEPARATOR, 0, nullptr);
}

void Menu::Append(std::uint32_t id, const std::string& text) {
  if (native_ != 0) AppendMenuA(reinterpret_cast<HMENU>(native_), MF_STRING, id, text.c_str());
}

std::vector<MenuItem> Menu::Items() const {
  std::vector<MenuItem> items;
  auto* menu = reinterpret_cast<HMENU>(native_);
  const int count = native_ != 0 ? GetMenuItemCount(menu) : 0;
  for (int i = 0; i < count; ++i) {
    char text[256] = {};
    // Set up anew for each item, since the call overwrites cch with the length of the text; with
    // that value left in, the next text could be cut short.
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = sizeof text;
    if (!GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    const bool separator = (info.fType & MFT_SEPARATOR) != 0;
    items.push_back(MenuItem{separator ? 0u : info.wID, separator ? std::string{} : std::string(text), separator});
  }
  return items;
}

std::intptr_t Window::IconHandleOf(const Icon* icon) {
  if (icon == nullptr) return 0;
  // LoadIconA gives a shared icon, which the caller must not destroy.
  return reinterpret_cast<std::intptr_t>(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(icon->id)));
}

// Keeps the pointer and not a copy, so the icon must live as long as GetIcon may hand it out.
// Without a window only the field changes.
void Window::SetIcon(const Icon* icon, bool big) {
  (big ? bigIcon_ : smallIcon_) = icon;
  if (Exists()) {
    SendMessageA(ToHwnd(handle_), WM_SETICON, big ? ICON_BIG : ICON_SMALL, IconHandleOf(icon));
  }
}

std::intptr_t Window::IconHandle(bool big) const {
  return Exists() ? SendMessageA(ToHwnd(handle_), WM_GETICON, big ? ICON_BIG : ICON_SMALL, 0) : 0;
}

// ------------------------------------------------- the thread's windows

bool ModalLoopEndsWhenIdle() { return false; }

// The thread is tested before the property is read, since an object belongs to its window's
// thread; a window of another thread gives null even when an object is bound to it.
Window* FromHandle(WindowHandle handle) {
  HWND hwnd = ToHwnd(handle);
  if (hwnd == nullptr || !IsWindow(hwnd) || GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) {
    return nullptr;
  }
  return WindowAccess::ObjectOf(hwnd);
}

bool PostThreadWindowMessage(const Message& message) {
  const auto id = static_cast<UINT>(message.message);
  if (message.window == 0) return PostThreadMessageA(GetCurrentThreadId(), id, message.wParam, message.lParam) != 0;
  return PostMessageA(ToHwnd(message.window), id, message.wParam, message.lParam) != 0;
}

// Takes the next message of the thread's queue, as the layer knows it: paint
// requests are the system's own, handled here and never handed on, since the
// system makes them again for as long as a shown window stays unpainted and
// a loop that only empties the queue would never end. (The queue is read
// without a message-kind filter: under Wine such a filter can miss a message
// that this thread has just posted.)
static bool TakeMessage(MSG& msg) {
  constexpr int kPaintsAtMost = 64;
  // The bound covers a window whose painting never validates it: after 64 paints in one call the
  // queue is taken as empty.
  for (int paints = 0; paints < kPaintsAtMost; ++paints) {
    // Messages sent from other threads are delivered inside this call, so a WindowProc may run
    // before it returns, even when it returns false.
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    if (msg.message != WM_PAINT) return true;
    DispatchMessageA(&msg);
  }
  return false;
}

bool PeekMessage(Message& message) {
  MSG msg{};
  if (!TakeMessage(msg)) return false;
  message = Message{reinterpret_cast<WindowHandle>(msg.hwnd), static_cast<Msg>(msg.message), msg.wParam,
                    msg.lParam};
  return true;
}

// The window procedure's result is dropped, and a message with window 0 reaches no procedure.
void DispatchMessage(const Message& message) {
  MSG msg{};
  msg.hwnd = ToHwnd(message.window);
  msg.message = static_cast<UINT>(message.message);
  msg.wParam = message.wParam;
  msg.lParam = message.lParam;
  if (msg.message == WM_TIMER) return;  // its parameter could name a procedure to call
  DispatchMessageA(&msg);
}

// True means the system has already processed the message, so the caller must not dispatch it as
// well.
bool IsDialogMessage(Window& dialog, const Message& message) {
  if (!dialog.Exists()) return false;
  MSG msg{};
  msg.hwnd = ToHwnd(message.window);
  msg.message = static_cast<UINT>(message.message);
  msg.wParam = message.wParam;
  msg.lParam = message.lParam;
  return IsDialogMessageA(ToHwnd(dialog.handle()), &msg) != 0;
}

}  // namespace qj
