#include "printer/windows/transfer_watchdog.h"

#include <algorithm>

namespace qj {

namespace {

// How soon a cancel that found no transfer on its thread is tried again.
constexpr auto kCancelRetry = std::chrono::milliseconds(10);

}  // namespace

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
    entry = watched_.insert(watched_.end(), Watched{self, std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs),
                                                    GetTickCount(), limitMs, false});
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
    // A cancel that finds no transfer on the thread (it has not yet come to
    // wait in its read or write, say on a busy machine) would leave the
    // transfer unbounded: it is tried again shortly, until one succeeds or
    // the transfer has returned. So is one whose limit the tick count, which
    // moves in coarser steps, does not show gone yet: the caller, who reads
    // the tick count, then sees a cancelled transfer as one that took its
    // whole limit.
    const auto now = std::chrono::steady_clock::now();
    const DWORD tick = GetTickCount();
    for (Watched& w : watched_) {
      if (!w.cancelled && now >= w.deadline) {
        if (tick - w.startTick >= w.limitMs && CancelSynchronousIo(w.thread)) {
          w.cancelled = true;
        } else {
          w.deadline = now + kCancelRetry;
        }
      }
    }
  }
}

}  // namespace qj
