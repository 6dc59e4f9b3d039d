#include "printer/windows/transfer_watchdog.h"

#include <algorithm>

namespace qj {

TransferWatchdog::TransferWatchdog() : thread_([this] { Watch(); }) {}

TransferWatchdog::~TransferWatchdog() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool TransferWatchdog::Run(std::uint32_t limitMs, const std::function<bool()>& transfer) {
  HANDLE self = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return false;  // better no transfer than one that may never end
  }
  std::list<Watched>::iterator entry;
  {
    std::lock_guard<std::mutex> hold(lock_);
    entry = watched_.insert(watched_.end(),
                            Watched{self, std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs), false});
  }
  wake_.notify_all();
  const bool result = transfer();
  {
    // Once this lock is held the watchdog cannot cancel anything of this
    // thread any more: the transfer has returned and no other has begun.
    std::lock_guard<std::mutex> hold(lock_);
    watched_.erase(entry);
  }
  CloseHandle(self);
  return result;
}

void TransferWatchdog::Watch() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stop_) {
    const auto pending = [](const Watched& w) { return !w.cancelled; };
    auto next = std::find_if(watched_.begin(), watched_.end(), pending);
    for (auto it = next; it != watched_.end(); ++it) {
      if (pending(*it) && it->deadline < next->deadline) next = it;
    }
    if (next == watched_.end()) {
      wake_.wait(hold);
      continue;
    }
    // A new transfer, an ended one or the stop wakes the watchdog early; it
    // then looks again for the earliest deadline. The entry may be gone by
    // then: its deadline is copied.
    const auto deadline = next->deadline;
    wake_.wait_until(hold, deadline);
    const auto now = std::chrono::steady_clock::now();
    for (Watched& w : watched_) {
      if (!w.cancelled && now >= w.deadline) {
        CancelSynchronousIo(w.thread);
        w.cancelled = true;
      }
    }
  }
}

}  // namespace qj
