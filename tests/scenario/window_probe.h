#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/window.h"

namespace qj::test {

// A hidden window of the test's own on the program's thread. An action
// posted to it runs when a message pump of the program handles its message,
// so a test can look and act in the middle of a run exactly where the
// program lets window messages through.
class WindowProbe : public Window {
 public:
  WindowProbe() { CreateWindowState("probe", 0, 0, 0, 0, {}); }

  void PostAction(std::function<void()> action) {
    actions_.push_back(std::move(action));
    PostMessage(Msg::User, actions_.size() - 1);
  }
  int handled() const { return handled_; }

  std::intptr_t WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) override {
    if (message == Msg::User && wParam < actions_.size()) {
      ++handled_;
      actions_[wParam]();
      return 0;
    }
    return Window::WindowProc(message, wParam, lParam);
  }

  // The handle the next window created on this thread will get: handles
  // are handed out in sequence.
  static WindowHandle NextHandle() {
    WindowProbe probe;
    return probe.handle() + 1;
  }

  // How many windows were created on this thread since NextHandle gave next.
  static WindowHandle WindowsCreatedSince(WindowHandle next) { return NextHandle() - next - 1; }

  // The first live window from handle `from` on whose caption is caption.
  static Window* FindByCaption(WindowHandle from, const std::string& caption) {
    for (WindowHandle h = from; h < from + 256; ++h) {
      Window* w = FromHandle(h);
      if (w != nullptr && w->GetWindowText() == caption) return w;
    }
    return nullptr;
  }

 private:
  std::vector<std::function<void()>> actions_;
  int handled_ = 0;
};

// Empties the thread's message queue, so nothing a test left behind reaches
// the next one.
inline void DrainMessages() {
  Message m;
  while (PeekMessage(m)) {
  }
}

}  // namespace qj::test
