#include "platform/private_profile.h"

#include <algorithm>
#include <vector>

#include "platform/windows/windows_api.h"

namespace qj {

// The platform's own reader. Its rules are shown to match the project's
// reader in the tests; where they differ, the README says how.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, std::size_t bufferSize,
                                    const std::string& filePath) {
  if (bufferSize == 0) return {};
  const std::string sectionText(section);
  const std::string keyText(key);
  const std::string defaultText(def);
  std::vector<char> buffer(std::min<std::size_t>(bufferSize, 1u << 20), '\0');
  const DWORD n = GetPrivateProfileStringA(sectionText.c_str(), keyText.c_str(), defaultText.c_str(),
                                           buffer.data(), static_cast<DWORD>(buffer.size()), filePath.c_str());
  return std::string(buffer.data(), std::min<std::size_t>(n, buffer.size() - 1));
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int def,
                         const std::string& filePath) {
  const std::string sectionText(section);
  const std::string keyText(key);
  return static_cast<int>(GetPrivateProfileIntA(sectionText.c_str(), keyText.c_str(), def, filePath.c_str()));
}

}  // namespace qj
