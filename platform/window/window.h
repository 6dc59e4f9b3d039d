#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/messages.h"

namespace qj {

// Window styles used by the templates.
inline constexpr std::uint32_t kWsPopup = 0x80000000;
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

struct Menu {
  std::vector<MenuItem> items;
  void AppendSeparator() { items.push_back(MenuItem{0, {}, true}); }
  void Append(std::uint32_t id, std::string text) { items.push_back(MenuItem{id, std::move(text), false}); }
};

// A control of a dialog: a static text, a button or a progress bar.
struct Control {
  int id = 0;
  std::string className;
  std::string text;
  std::uint32_t style = 0;
  bool enabled = true;
  bool visible = true;
  int textSets = 0;  // how often the text was set, for tests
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

// A headless window: its state is kept and observable, nothing is drawn.
// Windows live on the thread that created them and are reached by handle
// through that thread's registry, so a message posted to a window that is
// gone is simply dropped.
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

  std::string GetWindowText() const { return caption_; }
  void SetWindowText(std::string text) { caption_ = std::move(text); }
  std::uint32_t style() const { return style_; }

  // Returns true when the window was disabled before the call.
  bool EnableWindow(bool enable);
  bool IsWindowEnabled() const { return Exists() && enabled_; }

  // Both go through the WindowPosChanging message, whose handler may change
  // the record before it is applied. ShowWindow returns the previous
  // visibility.
  bool ShowWindow(ShowCommand command);
  bool SetWindowPos(int x, int y, int cx, int cy, std::uint32_t flags);
  bool IsWindowVisible() const { return Exists() && visible_; }
  bool IsIconic() const { return Exists() && iconic_; }
  WindowPos Position() const { return position_; }
  Rect GetClientRect() const { return Rect{0, 0, position_.cx, position_.cy}; }

  // The first control of the id, or null.
  Control* GetDlgItem(int id);
  const Control* GetDlgItem(int id) const;
  const std::vector<Control>& Controls() const { return controls_; }
  void SetDlgItemText(int id, const std::string& text);
  std::string GetDlgItemText(int id) const;
  std::intptr_t SendDlgItemMessage(int id, Msg message, std::uintptr_t wParam, std::intptr_t lParam);

  std::intptr_t SendMessage(Msg message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
  bool PostMessage(Msg message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

  // The system menu of a window with the system-menu style, else null.
  Menu* GetSystemMenu();
  void SetIcon(const Icon* icon, bool big);
  const Icon* GetIcon(bool big) const { return big ? bigIcon_ : smallIcon_; }

  WindowHandle owner() const { return owner_; }
  const std::vector<PaintRecord>& PaintLog() const { return paintLog_; }

  // Message handling; the default handling stands in DefWindowProc.
  virtual std::intptr_t WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam);

 protected:
  // Creates the window's state: hidden, enabled unless the style says
  // otherwise, with the given controls and owner.
  bool CreateWindowState(std::string caption, std::uint32_t style, WindowHandle owner, int cx, int cy,
                         std::vector<Control> controls);
  std::intptr_t DefWindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam);
  void RecordPaint(PaintRecord record) { paintLog_.push_back(record); }

 private:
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
  const Icon* bigIcon_ = nullptr;
  const Icon* smallIcon_ = nullptr;
  std::vector<PaintRecord> paintLog_;
};

// The calling thread's window registry and message queue.
Window* FromHandle(WindowHandle handle);
bool PostThreadWindowMessage(const Message& message);
// Takes the first queued message; false when the queue is empty.
bool PeekMessage(Message& message);
std::size_t QueuedMessageCount();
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
