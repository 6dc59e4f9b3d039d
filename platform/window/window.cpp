#include "platform/window/window.h"

#include <algorithm>

#include "platform/window/thread_windows.h"

// What both backends of the window layer share: the thread's windows and
// the state a window object keeps whichever backend draws it.

namespace qj {

ThreadWindows& ThreadWindows::Current() {
  thread_local ThreadWindows state;
  return state;
}

bool TakeWindowCreationFailure() {
  int& failures = ThreadWindows::Current().creationFailures;
  if (failures <= 0) return false;
  --failures;
  return true;
}

Window::~Window() {
  if (Exists()) Window::DestroyWindow();
  ThreadWindows& t = ThreadWindows::Current();
  if (t.mainWindow == this) t.mainWindow = nullptr;
}

void Window::AttachHandle(WindowHandle handle) {
  handle_ = handle;
  textSets_.clear();
  ThreadWindows& t = ThreadWindows::Current();
  ++t.created;
  t.live.push_back(this);
}

void Window::DetachHandle() {
  auto& live = ThreadWindows::Current().live;
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  handle_ = 0;
}

void Window::CountTextSet(int id) {
  const auto it = std::find_if(textSets_.begin(), textSets_.end(), [id](const auto& s) { return s.first == id; });
  if (it == textSets_.end()) textSets_.emplace_back(id, 1);
  else ++it->second;
}

std::intptr_t Window::WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) {
  return DefWindowProc(message, wParam, lParam);
}

Window* MainWindow() { return ThreadWindows::Current().mainWindow; }

void SetMainWindow(Window* window) { ThreadWindows::Current().mainWindow = window; }

}  // namespace qj
