/*
 * Asks the system for the host's name and the current UTC time as text, each empty when its call
 * fails.
 */
#include "platform/host_facts.h"

#include <time.h>
#include <unistd.h>

#include <array>

namespace qj {

std::string HostName() {
  std::array<char, 256> name{};
  // The size passed leaves out the last byte, which stays zero and ends the string.
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data());
}

std::string CurrentUtcTimestamp() {
  const time_t now = time(nullptr);
  struct tm utc {};
  if (gmtime_r(&now, &utc) == nullptr) return {};
  std::array<char, 32> text{};
  const std::size_t n = strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text.data(), n);
}

}  // namespace qj
