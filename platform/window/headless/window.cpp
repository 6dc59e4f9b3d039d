#include "platform/window/window.h"

// The headless backend: every window is a record of this layer's, reached
// by a handle of its own, with a message queue per thread. Nothing is drawn.

#include <algorithm>
#include <deque>

#include "platform/window/thread_windows.h"

namespace qj {
namespace {

// The thread's message queue and the next handle it gives out; its windows
// are the layer's own (platform/window/thread_windows.h).
struct ThreadQueue {
  std::deque<Message> queue;
  WindowHandle nextHandle = 1;
};

ThreadQueue& ThisThread() {
  thread_local ThreadQueue state;
  return state;
}

// The halves come out unsigned, 0 to 65535: a lower limit packed as -1 is read back as 65535.
int Low16(std::intptr_t v) { return static_cast<int>(static_cast<std::uint32_t>(v) & 0xFFFF); }
int High16(std::intptr_t v) { return static_cast<int>((static_cast<std::uint32_t>(v) >> 16) & 0xFFFF); }

}  // namespace

bool Window::CreateWindowState(std::string caption, std::uint32_t style, WindowHandle owner, int cx,
                               int cy, std::vector<Control> controls) {
  if (Exists()) return false;
  AttachHandle(ThisThread().nextHandle++);
  owner_ = owner;
  caption_ = std::move(caption);
  style_ = style;
  enabled_ = (style & kWsDisabled) == 0;
  visible_ = false;
  iconic_ = false;
  position_ = WindowPos{0, 0, cx, cy, 0};
  controls_ = std::move(controls);
  systemMenu_ = Menu{};
  if (style & kWsSysMenu) {
    systemMenu_.Append(kScRestore, "&Restore");
    systemMenu_.Append(kScMinimize, "Mi&nimize");
    systemMenu_.AppendSeparator();
    systemMenu_.Append(kScClose, "&Close\tAlt+F4");
  }
  return true;
}

bool Window::CreatePlainWindow(const std::string& caption) {
  return CreateWindowState(caption, 0, 0, 0, 0, {});
}

std::string Window::GetWindowText() const { return caption_; }
void Window::SetWindowText(const std::string& text) { caption_ = text; }
bool Window::IsWindowEnabled() const { return Exists() && enabled_; }
bool Window::IsWindowVisible() const { return Exists() && visible_; }
bool Window::IsIconic() const { return Exists() && iconic_; }
WindowPos Window::Position() const { return position_; }
Rect Window::GetClientRect() const { return Rect{0, 0, position_.cx, position_.cy}; }
WindowHandle Window::owner() const { return owner_; }

void Window::SetSessionEndBlock(const std::string& reason) { sessionEndBlock_ = reason; }

bool Window::DestroyWindow() {
  if (!Exists()) return false;
  SendMessage(Msg::Destroy);
  DetachHandle();
  controls_.clear();
  visible_ = false;
  return true;
}

bool Window::EnableWindow(bool enable) {
  // The return value tells whether the window was disabled before the call, not whether the call
  // succeeded.
  const bool wasDisabled = !enabled_;
  if (Exists()) enabled_ = enable;
  return wasDisabled;
}

bool Window::ShowWindow(ShowCommand command) {
  const bool wasVisible = IsWindowVisible();
  if (!Exists()) return false;
  if (command == ShowCommand::Minimize) iconic_ = true;
  if (command == ShowCommand::Restore || command == ShowCommand::ShowNormal) iconic_ = false;
  const std::uint32_t showFlag = command == ShowCommand::Hide ? kSwpHideWindow : kSwpShowWindow;
  // The two "no" flags make SetWindowPos ignore the zeros, so only visibility changes. Minimize
  // also takes the show flag: a minimized window counts as visible.
  SetWindowPos(0, 0, 0, 0, kSwpNoMove | kSwpNoSize | showFlag);
  return wasVisible;
}

bool Window::SetWindowPos(int x, int y, int cx, int cy, std::uint32_t flags) {
  if (!Exists()) return false;
  WindowPos pos{x, y, cx, cy, flags};
  // The handler gets the address of the local record and may edit it. If it clears kSwpShowWindow,
  // for example, the window stays hidden, since the code below reads pos and not the arguments.
  SendMessage(Msg::WindowPosChanging, 0, reinterpret_cast<std::intptr_t>(&pos));
  // The handler may also have destroyed the window.
  if (!Exists()) return false;
  if (!(pos.flags & kSwpNoMove)) {
    position_.x = pos.x;
    position_.y = pos.y;
  }
  if (!(pos.flags & kSwpNoSize)) {
    position_.cx = pos.cx;
    position_.cy = pos.cy;
  }
  if (pos.flags & kSwpShowWindow) visible_ = true;
  if (pos.flags & kSwpHideWindow) visible_ = false;
  return true;
}

Control* Window::FindControl(int id) {
  // With duplicate ids the first control in template order is found.
  const auto it = std::find_if(controls_.begin(), controls_.end(), [id](const Control& c) { return c.id == id; });
  return it == controls_.end() ? nullptr : &*it;
}

const Control* Window::FindControl(int id) const { return const_cast<Window*>(this)->FindControl(id); }

bool Window::HasDlgItem(int id) const { return FindControl(id) != nullptr; }

bool Window::IsDlgItemEnabled(int id) const {
  const Control* c = FindControl(id);
  return c != nullptr && c->enabled;
}

void Window::EnableDlgItem(int id, bool enable) {
  if (Control* c = FindControl(id)) c->enabled = enable;
}

void Window::SetDlgItemText(int id, const std::string& text) {
  if (Control* c = FindControl(id)) {
    c->text = text;
    // Counts each set on an existing control, even when the text is the same as before.
    CountTextSet(id);
  }
}

std::string Window::GetDlgItemText(int id) const {
  const Control* c = FindControl(id);
  return c ? c->text : std::string{};
}

std::intptr_t Window::SendDlgItemMessage(int id, Msg message, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
  Control* c = FindControl(id);
  return c ? ControlProc(*c, message, wParam, lParam) : 0;
}

std::intptr_t Window::ControlProc(Control& c, Msg message, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (message) {
    case Msg::ProgressSetRange: {
      // The old range goes back packed as it was sent: 0 to 100 gives 100 << 16, or 0x640000.
      const std::intptr_t previous = MakeLong(c.rangeLower, c.rangeUpper);
      c.rangeLower = Low16(lParam);
      c.rangeUpper = High16(lParam);
      // The limits may come in reverse order, but std::clamp needs the lower bound first, hence
      // min and max. A position of 80 becomes 50 when the range shrinks to 0 to 50.
      c.position = std::clamp(c.position, std::min(c.rangeLower, c.rangeUpper),
                              std::max(c.rangeLower, c.rangeUpper));
      return previous;
    }
    case Msg::ProgressSetPos: {
      const int previous = c.position;
      c.position = std::clamp(static_cast<int>(wParam), std::min(c.rangeLower, c.rangeUpper),
                              std::max(c.rangeLower, c.rangeUpper));
      return previous;
    }
    case Msg::ProgressSetStep: {
      const int previous = c.step;
      c.step = static_cast<int>(wParam);
      return previous;
    }
    case Msg::ProgressGetRange:
      // A nonzero wParam asks for the lower limit, zero for the upper.
      return wParam != 0 ? c.rangeLower : c.rangeUpper;
    case Msg::ProgressGetPos:
      return c.position;
    case Msg::ProgressGetStep:
      return c.step;
    default:
      return 0;
  }
}

std::intptr_t Window::SendMessage(Msg message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (!Exists()) return 0;
  return WindowProc(message, wParam, lParam);
}

bool Window::PostMessage(Msg message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (!Exists()) return false;
  // The message holds the handle, not the object, so the window may be destroyed before its turn
  // comes.
  return PostThreadWindowMessage(Message{handle_, message, wParam, lParam});
}

Menu* Window::GetSystemMenu() { return (Exists() && (style_ & kWsSysMenu)) ? &systemMenu_ : nullptr; }

void Window::SetIcon(const Icon* icon, bool big) { (big ? bigIcon_ : smallIcon_) = icon; }

std::intptr_t Window::IconHandleOf(const Icon* icon) { return reinterpret_cast<std::intptr_t>(icon); }

std::intptr_t Window::IconHandle(bool big) const { return Exists() ? IconHandleOf(GetIcon(big)) : 0; }

void Menu::AppendSeparator() { items_.push_back(MenuItem{0, {}, true}); }

void Menu::Append(std::uint32_t id, const std::string& text) { items_.push_back(MenuItem{id, text, false}); }

std::vector<MenuItem> Menu::Items() const { return items_; }

std::intptr_t Window::DefWindowProc(Msg message, std::uintptr_t wParam, std::intptr_t) {
  switch (message) {
    case Msg::SysCommand:
      // The low four bits are not part of the command: 0xF063 is handled as 0xF060, kScClose.
      switch (static_cast<std::uint32_t>(wParam) & 0xFFF0u) {
        case kScMinimize: ShowWindow(ShowCommand::Minimize); break;
        case kScRestore: ShowWindow(ShowCommand::Restore); break;
        case kScMaximize: ShowWindow(ShowCommand::ShowNormal); break;
        // Sent as a message rather than destroying directly, so that an override such as the
        // dialog's can turn it into a cancel.
        case kScClose: SendMessage(Msg::Close); break;
        default: break;
      }
      return 0;
    case Msg::Close:
      DestroyWindow();
      return 0;
    case Msg::Paint:
      RecordPaint(PaintRecord{});
      return 0;
    default:
      return 0;
  }
}

bool ModalLoopEndsWhenIdle() { return true; }

Window* FromHandle(WindowHandle handle) {
  const auto& live = ThreadWindows::Current().live;
  const auto it = std::find_if(live.begin(), live.end(), [handle](const Window* w) { return w->handle() == handle; });
  return it == live.end() ? nullptr : *it;
}

bool PostThreadWindowMessage(const Message& message) {
  ThisThread().queue.push_back(message);
  return true;
}

bool PeekMessage(Message& message) {
  auto& queue = ThisThread().queue;
  // An empty queue leaves the caller's message unchanged and returns at once instead of waiting.
  if (queue.empty()) return false;
  message = queue.front();
  queue.pop_front();
  return true;
}

void DispatchMessage(const Message& message) {
  // A message whose window no longer exists is dropped.
  if (Window* w = FromHandle(message.window)) w->SendMessage(message.message, message.wParam, message.lParam);
}

bool IsDialogMessage(Window& dialog, const Message& message) {
  // False leaves the message to the caller, which passes it to DispatchMessage.
  if (!dialog.Exists() || message.window != dialog.handle()) return false;
  // Return means OK whichever control has the focus. The key itself is not passed on, so the
  // dialog sees only the command.
  if (message.message == Msg::KeyDown && message.wParam == static_cast<std::uintptr_t>(kKeyReturn)) {
    dialog.SendMessage(Msg::Command, static_cast<std::uintptr_t>(kIdOk));
  } else if (message.message == Msg::KeyDown && message.wParam == static_cast<std::uintptr_t>(kKeyEscape)) {
    dialog.SendMessage(Msg::Command, static_cast<std::uintptr_t>(kIdCancel));
  } else {
    dialog.SendMessage(message.message, message.wParam, message.lParam);
  }
  return true;
}

}  // namespace qj
