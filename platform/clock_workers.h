#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace qj {

// Starts count threads that each run work, a ClockRunner's for its whole
// time. Every worker is announced to the clock before the first starts, so
// that a virtual clock does not move on while the others are still being
// started. Where the system gives fewer threads, those that run share the
// work; where it gives none, the calling thread runs work once itself and
// the list is empty. The caller joins the threads.
inline std::vector<std::thread> StartClockedWorkers(Clock& clock, std::size_t count,
                                                    const std::function<void()>& work) {
  clock.AddRunners(static_cast<std::uint32_t>(count));
  std::vector<std::thread> threads;
  try {
    threads.reserve(count);
    while (threads.size() < count) threads.emplace_back(work);
  } catch (...) {
    // The system gives no more threads: those that run share the work.
  }
  for (std::size_t unstarted = threads.size(); unstarted < count; ++unstarted) clock.RunnerEnded();
  if (threads.empty()) {
    clock.AddRunners(1);
    work();
  }
  return threads;
}

}  // namespace qj
