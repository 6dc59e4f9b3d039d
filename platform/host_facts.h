#pragma once

#include <string>

namespace qj {

// The machine's name as the system knows it (the host name on Linux, the
// computer name on Windows), as raw bytes; empty when the system gives none.
std::string HostName();

// The current time in UTC as ISO 8601 with seconds ("2026-12-18T12:34:56Z").
std::string CurrentUtcTimestamp();

}  // namespace qj
