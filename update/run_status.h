#pragma once

#include <cstdint>

namespace qj {

// The run's status, which the process returns as its exit code.
inline constexpr std::int32_t kRunSucceeded = 0;
inline constexpr std::int32_t kRunStoppedInDiscovery = 1;
inline constexpr std::int32_t kRunPrinterFailed = 2;
// Set at start-up and kept when another instance holds the guard.
inline constexpr std::int32_t kRunAnotherInstance = 3;

// Not a run's status: the exit code of a command line the tool does not
// understand, which touches nothing. The value scripts know from the BSD
// sysexits list.
inline constexpr std::int32_t kExitUsage = 64;

}  // namespace qj
