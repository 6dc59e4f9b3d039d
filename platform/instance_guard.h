#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace qj {

// A machine-wide single-instance guard held for the life of the process. On
// Windows it is the named mutex itself, created owned and detected through
// ERROR_ALREADY_EXISTS, and beside it the mutex of the same name in the
// global namespace ("Global\\" and the name), owned too, which a run in
// another session holds. On Linux it is an abstract Unix socket bound to the
// name, which is machine-wide already. Either way the system releases it when
// the process ends in any way (a crash or a kill included) and nothing stale
// is left behind on disk.
class InstanceGuard {
 public:
  // The held guard, or null when another process holds the name or the guard
  // cannot be created.
  static std::unique_ptr<InstanceGuard> Acquire(const std::string& name);

  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard();

 private:
  explicit InstanceGuard(std::intptr_t held, std::intptr_t alsoHeld = 0) : held_{held, alsoHeld} {}
  // The socket's descriptor, or the mutex's handle; on Windows the global
  // mutex's handle second.
  std::array<std::intptr_t, 2> held_;
};

}  // namespace qj
