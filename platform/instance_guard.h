#pragma once

#include <memory>
#include <string>

namespace qj {

// A machine-wide single-instance guard: the stand-in for a named mutex held
// for the life of the process. It is an abstract Unix socket bound to the
// name, so the kernel releases it when the process ends in any way (a crash
// or kill -9 included) and nothing stale is left behind on disk.
class InstanceGuard {
 public:
  // The held guard, or null when another process holds the name or the guard
  // cannot be created.
  static std::unique_ptr<InstanceGuard> Acquire(const std::string& name);

  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard();

 private:
  explicit InstanceGuard(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace qj
