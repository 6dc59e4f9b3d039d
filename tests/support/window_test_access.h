#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/window/dialog.h"
#include "platform/window/thread_windows.h"
#include "platform/window/window.h"

namespace qj {

// What the window layer keeps about its windows that only tests look at:
// the window classes' friend, as the Windows backend's own access is.
struct WindowTestAccess {
  static int TextSets(const Window& window, int id) {
    const auto& sets = window.textSets_;
    const auto it = std::find_if(sets.begin(), sets.end(), [id](const auto& s) { return s.first == id; });
    return it == sets.end() ? 0 : it->second;
  }
  static const std::vector<PaintRecord>& PaintLog(const Window& window) { return window.paintLog_; }
  static const std::vector<int>& LastExchangeOrder(const Dialog& dialog) { return dialog.lastExchange_; }
  static int FocusedControl(const Dialog& dialog) { return dialog.focus_; }
};

namespace test {

// How often the layer set the control's text since the window was created.
inline int DlgItemTextSets(const Window& window, int id) { return WindowTestAccess::TextSets(window, id); }

// What the window's paint passes did, oldest first.
inline const std::vector<PaintRecord>& PaintLog(const Window& window) { return WindowTestAccess::PaintLog(window); }

// The exchange order of the dialog's last UpdateData.
inline const std::vector<int>& LastExchangeOrder(const Dialog& dialog) {
  return WindowTestAccess::LastExchangeOrder(dialog);
}

// The control that the dialog's focus went to last; 0 for none.
inline int FocusedControl(const Dialog& dialog) { return WindowTestAccess::FocusedControl(dialog); }

// How many windows were created on this thread so far.
inline std::uint64_t WindowsCreatedOnThisThread() { return ThreadWindows::Current().created; }

// The thread's live windows of the layer, oldest first.
inline std::vector<Window*> WindowsOfThisThread() { return ThreadWindows::Current().live; }

// Makes the next n window creations on this thread fail, as a system short
// of resources would.
inline void FailNextWindowCreations(int n) { ThreadWindows::Current().creationFailures = n; }

// The messages posted to this thread and not yet taken. The system's queue
// cannot be counted in place, so they are taken out and put back in the same
// order; one for a window that has gone meanwhile cannot be put back: it is
// counted, and dispatching it would have done nothing.
inline std::size_t QueuedMessageCount() {
  std::vector<Message> taken;
  Message message;
  while (PeekMessage(message)) taken.push_back(message);
  for (const Message& m : taken) PostThreadWindowMessage(m);
  return taken.size();
}

}  // namespace test
}  // namespace qj
