#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/messages.h"

namespace qj {

// Window styles used by the templates.
inline constexpr std::uint32_t kWsPopup = 0x80000000;
inline constexpr std::uint32_t kWsChild = 0x40000000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kWsDisabled = 0x08000000;
inline constexpr std::uint32_t kWsCaption = 0x00C00000;
inline constexpr std::uint32_t kWsBorder = 0x00800000;
inline constexpr std::uint32_t kWsSysMenu = 0x00080000;
inline constexpr std::uint32_t kWsTabStop = 0x00010000;
inline constexpr std::uint32_t kDsModalFrame = 0x00000080;

// An icon resource: nothing is drawn, so only what identifies it.
struct Icon {
  std::uint16_t id = 0;
  int width = 0;
  int height = 0;
};

struct MenuItem {
  std::uint32_t id = 0;
  std::string text;
  bool separator = false;
};

// A window's system menu. The headless layer keeps its items; on Windows it
// is the system's menu of the window.
class Menu {
 public:
  void AppendSeparator();
  void Append(std::uint32_t id, const std::string& text);
  std::vector<MenuItem> Items() const;

 private:
  friend class Window;
  std::vector<MenuItem> items_;
  std::uintptr_t native_ = 0;
};

// A control of a headless dialog: a static text, a button or a progress bar.
struct Control {
  int id = 0;
  std::string className;
  std::string text;
  std::uint32_t style = 0;
  bool enabled = true;
  bool visible = true;
  // Progress bars only.
  int rangeLower = 0;
  int rangeUpper = 100;
  int position = 0;
  int step = 10;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// What a paint pass did, so tests can see it; nothing reaches a screen.
struct PaintRecord {
  enum class Kind { DefaultPaint, EraseIconBackground, DrawIcon } kind = Kind::DefaultPaint;
  int x = 0;
  int y = 0;
  const Icon* icon = nullptr;
};

// A window that is never shown. Two backends implement it: the headless one
// keeps the window's state itself and draws nothing; the Windows one is the
// system's own window, created from the program's dialog resources. Windows
// live on the thread that created them and are reached by handle on that
// thread, so a message posted to a window that is gone is simply dropped.
class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window();

  WindowHandle handle() const { return handle_; }
  bool Exists() const { return handle_ != 0; }

  // Destroys the window: sends Destroy, then forgets its state. Returns
  // false when there is no window.
  virtual bool DestroyWindow();

  std::string GetWindowText() const;
  void SetWindowText(const std::string& text);

  // Returns true when the window was disabled before the call.
  bool EnableWindow(bool enable);
  bool IsWindowEnabled() const;

  // Both go through the WindowPosChanging message, whose handler may change
  // the record before it is applied. ShowWindow returns the previous
  // visibility.
  bool ShowWindow(ShowCommand command);
  bool SetWindowPos(int x, int y, int cx, int cy, std::uint32_t flags);
  bool IsWindowVisible() const;
  bool IsIconic() const;
  WindowPos Position() const;
  Rect GetClientRect() const;

  // The controls, by id; a missing control is not there, disabled and
  // without text.
  bool HasDlgItem(int id) const;
  bool IsDlgItemEnabled(int id) const;
  void EnableDlgItem(int id, bool enable);
  void SetDlgItemText(int id, const std::string& text);
  std::string GetDlgItemText(int id) const;
  std::intptr_t SendDlgItemMessage(int id, Msg message, std::uintptr_t wParam, std::intptr_t lParam);
  // A message that only asks a control for its state, such as a progress
  // bar's range or position.
  std::intptr_t QueryDlgItem(int id, Msg query, std::uintptr_t wParam = 0) const {
    return const_cast<Window*>(this)->SendDlgItemMessage(id, query, wParam, 0);
  }

  std::intptr_t SendMessage(Msg message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
  bool PostMessage(Msg message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

  // The system menu of a window with the system-menu style, else null.
  Menu* GetSystemMenu();
  void SetIcon(const Icon* icon, bool big);
  const Icon* GetIcon(bool big) const { return big ? bigIcon_ : smallIcon_; }
  // The icon as the window holds it, as the drag-icon query answers it;
  // 0 for none.
  std::intptr_t IconHandle(bool big) const;
  // What the drag-icon query answers for icon.
  static std::intptr_t IconHandleOf(const Icon* icon);

  WindowHandle owner() const;

  // While reason is not empty, the system is told that this window's
  // program should not be ended with the session, and why (shown to whoever
  // logs off or shuts down). Only from the window's own thread.
  void SetSessionEndBlock(const std::string& reason);
  const std::string& sessionEndBlock() const { return sessionEndBlock_; }

  // Message handling; the default handling stands in DefWindowProc.
  virtual std::intptr_t WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam);

 protected:
  // A plain hidden window of the caption, owned by nobody.
  bool CreatePlainWindow(const std::string& caption);
  std::intptr_t DefWindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam);
  void RecordPaint(PaintRecord record) { paintLog_.push_back(record); }

  // For the backends: the object becomes the thread's window of handle, or
  // stops being one.
  void AttachHandle(WindowHandle handle);
  void DetachHandle();

  // The headless backend: creates the window's state, hidden, enabled
  // unless the style says otherwise, with the given controls and owner.
  bool CreateWindowState(std::string caption, std::uint32_t style, WindowHandle owner, int cx, int cy,
                         std::vector<Control> controls);

 private:
  friend struct WindowAccess;
  friend struct WindowTestAccess;
  void CountTextSet(int id);
  Control* FindControl(int id);
  const Control* FindControl(int id) const;
  std::intptr_t ControlProc(Control& control, Msg message, std::uintptr_t wParam, std::intptr_t lParam);

  WindowHandle handle_ = 0;
  WindowHandle owner_ = 0;
  std::string caption_;
  std::uint32_t style_ = 0;
  bool enabled_ = true;
  bool visible_ = false;
  bool iconic_ = false;
  WindowPos position_;
  std::vector<Control> controls_;  // template order; labels share one id
  Menu systemMenu_;
  std::string sessionEndBlock_;
  const Icon* bigIcon_ = nullptr;
  const Icon* smallIcon_ = nullptr;
  // What paint passes did and how often each control's text was set: kept
  // for tests to look at.
  std::vector<PaintRecord> paintLog_;
  std::vector<std::pair<int, int>> textSets_;  // control id, count
  // The Windows backend: whether a handler asked for the system's default
  // handling of the message being dispatched.
  bool* defaultRequested_ = nullptr;
};

// The calling thread's windows and message queue.
Window* FromHandle(WindowHandle handle);
bool PostThreadWindowMessage(const Message& message);
// Takes the first queued message; false when the queue is empty.
bool PeekMessage(Message& message);

// Whether a modal loop that finds nothing to handle ends the dialog as
// cancelled (the headless layer, where nobody could click) or waits for
// input, as the system's does.
bool ModalLoopEndsWhenIdle();
void DispatchMessage(const Message& message);
// The dialog's own message test: messages for the dialog are handled here
// (Return and Escape become its OK and Cancel commands) and true is
// returned; anything else is left to the caller.
bool IsDialogMessage(Window& dialog, const Message& message);

// The application's main window on this thread, or null. It is the window
// object, set before its window is created; forgotten when the object goes.
Window* MainWindow();
void SetMainWindow(Window* window);

}  // namespace qj
