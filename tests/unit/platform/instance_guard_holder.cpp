// Takes the instance guard NAME, writes "held" (or "busy" when another
// process holds it) to the file MARKER, then waits until it is killed. The
// instance guard's tests start it as the other process.
//
//   instance_guard_holder NAME MARKER
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/instance_guard.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto guard = qj::InstanceGuard::Acquire(argv[1]);
  {
    std::ofstream marker(argv[2], std::ios::binary | std::ios::trunc);
    marker << (guard ? "held" : "busy");
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
