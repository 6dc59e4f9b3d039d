#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qj {

// A machine-wide single-instance guard held for the life of the process. On
// Windows it is the named mutex itself, created owned and detected through
// ERROR_ALREADY_EXISTS. On Linux it is an abstract Unix socket bound to the
// name. Either way the system releases it when the process ends in any way (a
// crash or a kill included) and nothing stale is left behind on disk.
class InstanceGuard {
 public:
  // The held guard, or null when another process holds the name or the guard
  // cannot be created.
  static std::unique_ptr<InstanceGuard> Acquire(const std::string& name);

  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard();

 private:
  explicit InstanceGuard(std::intptr_t held) : held_(held) {}
  // The socket's descriptor, or the mutex's handle.
  std::intptr_t held_;
};

}  // namespace qj
