/*
 * Finds the settings file from the executable's path and reads it anew on each call, turning the
 * two timers from seconds into milliseconds.
 */
#include "diag/settings_file.h"

#include <limits>

#include "platform/module_path.h"
#include "platform/private_profile.h"

namespace qj {

std::string SettingsFilePath(const std::string& modulePath) {
  if (modulePath.empty()) return {};
  return modulePath.substr(0, FileNameStart(modulePath)) + "DLQJ417" + ".ini";
}

int ReadSettingInt(const std::string& modulePath, std::string_view section, std::string_view key,
                   int def) {
  const std::string path = SettingsFilePath(modulePath);
  if (path.empty()) return def;
  return GetPrivateProfileInt(section, key, def, path);
}

std::uint32_t ReadLoaderTimerMs(const std::string& modulePath) {
  int seconds = ReadSettingInt(modulePath, kSettingsSection, kLoaderTimerKey, kDefaultTimerSeconds);
  if (seconds < 0 || seconds > kMaxLoaderTimerSeconds) seconds = kDefaultTimerSeconds;
  return static_cast<std::uint32_t>(seconds) * 1000u;
}

std::uint32_t ReadResetTimerMs(const std::string& modulePath) {
  const int seconds = ReadSettingInt(modulePath, kSettingsSection, kResetTimerKey, kDefaultTimerSeconds);
  // Widened before multiplying: 4294967 seconds give 4294967000 ms and pass, while 4294968 would
  // wrap in 32 bits and so gets the default. A negative number turns huge in the conversion, hence
  // the separate test of its sign.
  const std::uint64_t ms = static_cast<std::uint64_t>(seconds) * 1000u;
  if (seconds < 0 || ms > std::numeric_limits<std::uint32_t>::max()) return kDefaultTimerSeconds * 1000u;
  return static_cast<std::uint32_t>(ms);
}

}  // namespace qj
