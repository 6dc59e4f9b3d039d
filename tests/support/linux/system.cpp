/*
 * Thin wrappers over libc and /proc through which tests change the environment and file modes and
 * measure their own process.
 */
#include "tests/support/system.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace qj::test {

void SetEnv(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) { unsetenv(name.c_str()); }

void UseEnglishMessages() { setenv("LC_ALL", "C", 1); }

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

// Root bypasses file permission bits, so a read-only mode does not stop its writes.
bool WritesAnywhere() { return geteuid() == 0; }

bool MakeReadOnly(const std::string& path) { return chmod(path.c_str(), 0444) == 0; }

std::size_t OpenHandleCount() {
  std::size_t count = 0;
  // The iterator's own descriptor is counted too, so compare counts with each other.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

}  // namespace qj::test
