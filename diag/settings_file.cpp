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

namespace {

// Long enough for any number a timer can hold, and for the start of a typo.
constexpr std::size_t kTimerTextBuffer = 256;

// The timer's value by the rules of the header; inRange says whether a
// number of seconds may be waited as it is.
template <typename InRange>
TimerSetting ReadTimer(const std::string& modulePath, const char* key, InRange inRange) {
  TimerSetting setting;
  setting.ms = kDefaultTimerSeconds * 1000u;
  const std::string path = SettingsFilePath(modulePath);
  if (path.empty()) return setting;
  setting.written = GetPrivateProfileString(kSettingsSection, key, "", kTimerTextBuffer, path);
  if (setting.written.find_first_not_of(" \t\r\v\f") == std::string::npos) {
    setting.written.clear();
    return setting;  // empty: as if absent
  }
  if (!HasLeadingNumber(setting.written)) {
    setting.source = TimerSource::kNotANumber;
    return setting;
  }
  const int seconds = ParseProfileInt(setting.written, kDefaultTimerSeconds);
  if (seconds < 0 || !inRange(static_cast<std::uint64_t>(seconds))) {
    setting.source = TimerSource::kOutOfRange;
    return setting;
  }
  setting.source = TimerSource::kWritten;
  setting.ms = static_cast<std::uint32_t>(seconds) * 1000u;
  return setting;
}

}  // namespace

TimerSetting ReadLoaderTimer(const std::string& modulePath) {
  return ReadTimer(modulePath, kLoaderTimerKey,
                   [](std::uint64_t seconds) { return seconds <= static_cast<std::uint64_t>(kMaxLoaderTimerSeconds); });
}

TimerSetting ReadResetTimer(const std::string& modulePath) {
  return ReadTimer(modulePath, kResetTimerKey, [](std::uint64_t seconds) {
    return seconds * 1000u <= std::numeric_limits<std::uint32_t>::max();
  });
}

std::uint32_t ReadLoaderTimerMs(const std::string& modulePath) { return ReadLoaderTimer(modulePath).ms; }

std::uint32_t ReadResetTimerMs(const std::string& modulePath) { return ReadResetTimer(modulePath).ms; }

}  // namespace qj
