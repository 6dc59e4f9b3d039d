#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/window.h"
#include "tests/support/window_test_access.h"

namespace qj::test {

// A hidden window of the test's own on the program's thread. An action
// posted to it runs when a message pump of the program handles its message,
// so a test can look and act in the middle of a run exactly where the
// program lets window messages through.
class WindowProbe : public Window {
 public:
  WindowProbe() { CreatePlainWindow("probe"); }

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

  // The first live window of this thread whose caption is caption.
  static Window* FindByCaption(const std::string& caption) {
    for (Window* w : WindowsOfThisThread()) {
      if (w->GetWindowText() == caption) return w;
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
