#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace qj {

// A stream for a writer thread: each write waits until the test opens the
// gate, like a pipe that nobody reads, then keeps its text and gives the
// result the test chose. Tests hold it in a shared_ptr that the writer's
// function shares, so that a writer left behind never outlives it.
class GatedWrites {
 public:
  StreamWrite Write(std::string_view text) {
    std::unique_lock lock(mutex_);
    ++begun_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    text_.append(text);
    ++ended_;
    changed_.notify_all();
    return result_;
  }

  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void Answer(StreamWrite result) {
    std::lock_guard lock(mutex_);
    result_ = result;
  }

  // Wait until so many writes have begun or ended. The minute is only there
  // so that a broken writer fails the test instead of hanging it.
  bool WaitForBegun(int count) { return WaitFor([&] { return begun_ >= count; }); }
  bool WaitForEnded(int count) { return WaitFor([&] { return ended_ >= count; }); }
  // Wait until what was written holds part.
  bool WaitForText(const std::string& part) { return WaitFor([&] { return text_.find(part) != std::string::npos; }); }

  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  int Begun() {
    std::lock_guard lock(mutex_);
    return begun_;
  }

 private:
  template <typename Done>
  bool WaitFor(Done done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), done);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  StreamWrite result_ = StreamWrite::kWritten;
  int begun_ = 0;
  int ended_ = 0;
  std::string text_;
};

}  // namespace qj
