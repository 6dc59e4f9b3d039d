#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "platform/windows/windows_api.h"

namespace qj {

// Bounds synchronous transfers: a transfer that takes longer than its limit
// is cancelled with CancelSynchronousIo on the thread that runs it (again
// and again while the thread has not yet come to wait in it), and then fails
// like any failed transfer. One watchdog thread serves any number of
// transferring threads at once (a fleet run transfers on one thread per
// printer), each with a deadline of its own.
class TransferWatchdog {
 public:
  TransferWatchdog();
  TransferWatchdog(const TransferWatchdog&) = delete;
  TransferWatchdog& operator=(const TransferWatchdog&) = delete;
  ~TransferWatchdog();

  // Runs transfer on the calling thread, cancelled after limitMs; its
  // result. Without a handle to the calling thread there is no way to bound
  // the transfer, and it is not started: false.
  bool Run(std::uint32_t limitMs, const std::function<bool()>& transfer);

 private:
  struct Watched {
    HANDLE thread;
    std::chrono::steady_clock::time_point deadline;
    // The tick count at the start and the limit: a transfer is cancelled
    // only once the tick count, which the program's own time tests read,
    // shows the whole limit gone too.
    DWORD startTick;
    std::uint32_t limitMs;
    bool cancelled;
  };

  void Watch();

  std::mutex lock_;
  std::condition_variable wake_;
  std::list<Watched> watched_;
  bool stop_ = false;
  std::thread thread_;  // last: started once the members it uses exist
};

}  // namespace qj
