#include "platform/private_profile.h"

#include <algorithm>
#include <vector>

#include "platform/windows/windows_api.h"

namespace qj {

std::optional<std::string> ReadProfileFile(const std::string& filePath) {
  if (filePath.empty()) return std::nullopt;
  HANDLE file = CreateFileA(filePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  // Only a file on disk: a pipe or a device in its place could make a read wait.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    CloseHandle(file);
    return std::nullopt;
  }
  std::string data(std::min<std::size_t>(static_cast<std::size_t>(size.QuadPart), kMaxProfileBytes), '\0');
  std::size_t have = 0;
  while (have < data.size()) {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(data.size() - have, 1u << 20));
    if (!ReadFile(file, data.data() + have, ask, &n, nullptr)) {
      CloseHandle(file);
      return std::nullopt;
    }
    if (n == 0) break;
    have += n;
  }
  CloseHandle(file);
  data.resize(have);
  return data;
}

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
