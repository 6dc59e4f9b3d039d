// Takes the instance guard NAME, writes "held" (or "busy" and, where it can
// be told, who holds it, when another process holds it) to the file MARKER,
// and a line for each of the guard's notes; then waits until it is killed.
// With ADMIN_FOLDER (Linux) it takes the guard as a run of root does, with
// its lock files there. The instance guard's tests start it as the other
// process.
//
//   instance_guard_holder NAME MARKER [ADMIN_FOLDER]
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/instance_guard.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  qj::GuardReport report;
#ifdef _WIN32
  if (argc == 4) return 2;
  const auto guard = qj::InstanceGuard::Acquire(argv[1], &report);
#else
  const auto guard = argc == 4 ? qj::InstanceGuard::AcquireAsAdministrator(argv[1], argv[3], &report)
                               : qj::InstanceGuard::Acquire(argv[1], &report);
#endif
  {
    std::ofstream marker(argv[2], std::ios::binary | std::ios::trunc);
    marker << (guard ? "held" : "busy");
    if (!guard && !report.holder.empty()) marker << " " << report.holder;
    for (const std::string& note : report.notes) marker << "\n" << note;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
