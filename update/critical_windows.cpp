/*
 * Keeps the list of open windows under two locks. changing_ is taken first and spans a whole
 * opening or closing with its watcher calls; mutex_ guards just the list and the stop check made
 * with it. So Open, AnyOpen and RequestStop need not wait for a slow watcher.
 */
#include "update/critical_windows.h"

#include <algorithm>

namespace qj {
namespace {

// A watcher's failure (the system's inhibitor, say) must not end a window,
// which would leave a printer's update without its end.
void Tell(const CriticalWindows::Watcher& watcher, bool anyOpen) noexcept {
  try {
    watcher(anyOpen);
  } catch (...) {
  }
}

}  // namespace

int CriticalWindows::AddWatcher(Watcher watcher) {
  std::lock_guard<std::mutex> changing(changing_);
  watchers_.emplace_back(nextWatcher_, std::move(watcher));
  return nextWatcher_++;
}

void CriticalWindows::RemoveWatcher(int id) {
  // Waits out watcher calls in progress, so the removed watcher is not called after the return. A
  // watcher must not call this itself: its caller holds changing_, which is not recursive.
  std::lock_guard<std::mutex> changing(changing_);
  watchers_.erase(std::remove_if(watchers_.begin(), watchers_.end(), [id](const auto& w) { return w.first == id; }),
                  watchers_.end());
}

// The null skips the stop check, so this opens a window even after a request.
void CriticalWindows::Enter(int number, const std::string& serial) { EnterUnlessStopped(number, serial, nullptr); }

bool CriticalWindows::EnterUnlessStopped(int number, const std::string& serial, const StopRequests& stop) {
  return EnterUnlessStopped(number, serial, &stop);
}

bool CriticalWindows::EnterUnlessStopped(int number, const std::string& serial, const StopRequests* stop) {
  std::lock_guard<std::mutex> changing(changing_);
  bool first = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stop != nullptr && stop->Requested()) return false;
    first = open_.empty();
    open_.push_back({number, serial});
  }
  if (first) {
    for (const auto& [id, watcher] : watchers_) Tell(watcher, true);
  }
  return true;
}

std::vector<CriticalWindows::Printer> CriticalWindows::RequestStop(StopRequests& stop, int reason) {
  std::lock_guard<std::mutex> hold(mutex_);
  stop.Request(reason);
  return open_;
}

void CriticalWindows::Leave(int number) {
  std::lock_guard<std::mutex> changing(changing_);
  bool last = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Takes out one entry per call: a number entered twice stays open until its second Leave.
    const auto it = std::find_if(open_.begin(), open_.end(), [&](const Printer& p) { return p.number == number; });
    if (it == open_.end()) return;
    open_.erase(it);
    last = open_.empty();
  }
  if (last) {
    for (const auto& [id, watcher] : watchers_) Tell(watcher, false);
  }
}

std::vector<CriticalWindows::Printer> CriticalWindows::RunUnlessAnyOpen(const std::function<void()>& action) {
  std::lock_guard<std::mutex> changing(changing_);
  // The copy stays true while action runs, since changing_ is held. For the same reason action
  // must not call Enter or Leave.
  std::vector<Printer> open = Open();
  if (open.empty()) action();
  return open;
}

std::vector<CriticalWindows::Printer> CriticalWindows::Open() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return open_;
}

bool CriticalWindows::AnyOpen() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return !open_.empty();
}

}  // namespace qj
