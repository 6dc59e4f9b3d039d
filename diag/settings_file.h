#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qj {

// The settings file DLQJ417.ini beside the executable, section "Main".
inline constexpr const char* kSettingsSection = "Main";
inline constexpr const char* kLogFilePathKey = "LogFilePath";
inline constexpr const char* kLoaderTimerKey = "LoaderTimer";
inline constexpr const char* kResetTimerKey = "ResetTimer";

// The timers are whole seconds. A value outside [0, kMaxTimerSeconds] is taken
// as the default, so a typo can neither skip the printer's settle time nor
// make the tool wait for days.
inline constexpr int kDefaultTimerSeconds = 10;
inline constexpr int kMaxTimerSeconds = 3600;

// Directory of modulePath + "DLQJ417.ini"; built afresh on each call. The
// name is fixed: a renamed executable still reads DLQJ417.ini.
std::string SettingsFilePath(const std::string& modulePath);

// The integer value of key in section, or def when the file, section or key
// is absent or the value empty.
int ReadSettingInt(const std::string& modulePath, std::string_view section, std::string_view key,
                   int def);

// A timer key of section "Main" in milliseconds, with the range rule above.
std::uint32_t ReadTimerMs(const std::string& modulePath, std::string_view key);

}  // namespace qj
