#include "platform/module_path.h"

#include <vector>

#include "platform/windows/windows_api.h"

namespace qj {

std::string CurrentModulePath() {
  // MAX_PATH first; a longer path (long-path support) gets a larger buffer
  // instead of being cut.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::vector<char> buffer(size);
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), size);
    if (n == 0) return {};
    if (n < size) return std::string(buffer.data(), n);
  }
  return {};
}

std::size_t FileNameStart(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\:");
  return separator == std::string_view::npos ? 0 : separator + 1;
}

}  // namespace qj
