#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qj {

// What taking the guard found out for the operator.
struct GuardReport {
  // When the guard was not taken: who holds it, such as "process 4711
  // (dlqj417) of user alice"; empty where that cannot be told.
  std::string holder;
  // When it was taken: what the operator should know all the same, one line
  // each (such as the guard's name held by a program that is not this tool).
  std::vector<std::string> notes;
};

// A machine-wide single-instance guard held for the life of the process. On
// Windows it is the named mutex itself, created owned and detected through
// ERROR_ALREADY_EXISTS, and beside it the mutex of the same name in the
// global namespace ("Global\\" and the name), owned too, which a run in
// another session holds.
//
// On Linux an ordinary user's run binds an abstract Unix socket to the name,
// one per network namespace, which any local user could bind first. A run
// of root (effective user 0) therefore holds first a lock that only
// administrators can take: a file in a folder of root's under /run, locked
// with flock and named after the guard's name and the network namespace, so
// that runs in separate network namespaces (the end-to-end tests) do not
// see each other. It then binds the abstract name too, which keeps ordinary
// users' copies out while it runs. Where that name is held already, by a
// copy of this same program, the run is refused; by any other program (a
// squatter), the run goes on under the lock and says so in the report's
// notes.
//
// Either way the system releases the guard when the process ends in any way
// (a crash or a kill included), and nothing stale blocks the next run.
class InstanceGuard {
 public:
  // The held guard, or null when another process holds the name or the guard
  // cannot be created; report, when given, hears why.
  static std::unique_ptr<InstanceGuard> Acquire(const std::string& name, GuardReport* report = nullptr);

#ifndef _WIN32
  // The folder of the administrators' lock files.
  static constexpr const char* kAdminFolder = "/run/dlqj417";
  // The guard as a run of root takes it, with the lock files in adminFolder
  // (created 0755 when it is missing). The folder must be a directory, no
  // link, owned by root and writable by nobody else; the lock file a regular
  // file of root's with one name, opened without following a link.
  // Otherwise the run takes the abstract name alone and the report's notes
  // say why.
  static std::unique_ptr<InstanceGuard> AcquireAsAdministrator(const std::string& name,
                                                               const std::string& adminFolder,
                                                               GuardReport* report = nullptr);
#endif

  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard();

 private:
  explicit InstanceGuard(std::intptr_t held, std::intptr_t alsoHeld = 0, std::string lockPath = {})
      : held_{held, alsoHeld}, lockPath_(std::move(lockPath)) {}
  // Windows: the mutex's handle, then the global mutex's handle. Linux: the
  // socket's descriptor and the lock file's, each -1 when not held.
  std::array<std::intptr_t, 2> held_;
  // Linux: the lock file, removed while still locked when the guard ends.
  std::string lockPath_;
};

}  // namespace qj
