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

// The timers are whole seconds, default 10. LoaderTimer outside
// [0, kMaxLoaderTimerSeconds] is taken as the default, so a typo can neither
// skip the printer's settle time nor make the tool wait for days. ResetTimer
// is waited as read; only a negative value, or one whose milliseconds do not
// fit in 32 bits, falls back to the default.
inline constexpr int kDefaultTimerSeconds = 10;
inline constexpr int kMaxLoaderTimerSeconds = 3600;

// Directory of modulePath + "DLQJ417.ini"; built afresh on each call. The
// name is fixed: a renamed executable still reads DLQJ417.ini. Empty when
// modulePath is empty (the executable's own path could not be read): there is
// then no settings file at all, never one in the current directory.
std::string SettingsFilePath(const std::string& modulePath);

// The integer value of key in section, or def when the file, section or key
// is absent or the value empty, and when there is no settings file path.
int ReadSettingInt(const std::string& modulePath, std::string_view section, std::string_view key,
                   int def);

// "LoaderTimer" and "ResetTimer" of section "Main" in milliseconds, with the
// range rules above.
std::uint32_t ReadLoaderTimerMs(const std::string& modulePath);
std::uint32_t ReadResetTimerMs(const std::string& modulePath);

}  // namespace qj
