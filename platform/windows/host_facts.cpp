/*
 * Asks Windows for the computer's name and the current UTC time, both returned as text.
 */
#include "platform/host_facts.h"

#include <array>
#include <cstdio>

#include "platform/formatted_text.h"
#include "platform/windows/windows_api.h"

namespace qj {

std::string HostName() {
  std::array<char, MAX_COMPUTERNAME_LENGTH + 1> name{};
  // Goes in as the buffer's capacity with the terminator, and comes back as the length without it.
  DWORD size = static_cast<DWORD>(name.size());
  if (!GetComputerNameA(name.data(), &size)) return {};
  return std::string(name.data(), size);
}

std::string CurrentUtcTimestamp() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  return FormatText("%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned{now.wYear}, unsigned{now.wMonth}, unsigned{now.wDay},
                    unsigned{now.wHour}, unsigned{now.wMinute}, unsigned{now.wSecond});
}

}  // namespace qj
