#include "diag/settings_file.h"

#include "platform/private_profile.h"

namespace qj {

std::string SettingsFilePath(const std::string& modulePath) {
  const std::size_t slash = modulePath.find_last_of('/');
  const std::string directory = slash == std::string::npos ? std::string{} : modulePath.substr(0, slash + 1);
  return directory + "DLQJ417" + ".ini";
}

int ReadSettingInt(const std::string& modulePath, std::string_view section, std::string_view key,
                   int def) {
  return GetPrivateProfileInt(section, key, def, SettingsFilePath(modulePath));
}

std::uint32_t ReadTimerMs(const std::string& modulePath, std::string_view key) {
  int seconds = ReadSettingInt(modulePath, kSettingsSection, key, kDefaultTimerSeconds);
  if (seconds < 0 || seconds > kMaxTimerSeconds) seconds = kDefaultTimerSeconds;
  return static_cast<std::uint32_t>(seconds) * 1000u;
}

}  // namespace qj
