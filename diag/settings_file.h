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

// The timers are whole seconds, default 10. A value that does not begin
// with a number (HasLeadingNumber: "ten", "O10", "l0", the full-width
// "１０") is a typo and gets the default, not 0, so that a typo cannot skip
// the printer's settle time; "0" stays 0. LoaderTimer outside
// [0, kMaxLoaderTimerSeconds] is taken as the default too, so that a typo
// cannot make the tool wait for days either. ResetTimer is waited as read;
// only a negative value, or one whose milliseconds do not fit in 32 bits,
// falls back to the default. The value is read as text with the platform's
// text reader and converted by ParseProfileInt on every platform, so that
// Linux and Windows wait the same for every value.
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

// How a timer came to its value.
enum class TimerSource : std::uint8_t {
  kWritten,      // the value in the file
  kAbsent,       // no file, key or value: the default
  kNotANumber,   // a value without a leading number: the default
  kOutOfRange,   // a number outside the timer's range: the default
};

struct TimerSetting {
  std::uint32_t ms = 0;
  TimerSource source = TimerSource::kAbsent;
  // The value as the file holds it (blanks and quotes removed); empty when
  // absent.
  std::string written;
};

// "LoaderTimer" and "ResetTimer" of section "Main", with the rules above.
TimerSetting ReadLoaderTimer(const std::string& modulePath);
TimerSetting ReadResetTimer(const std::string& modulePath);
// The same in milliseconds alone.
std::uint32_t ReadLoaderTimerMs(const std::string& modulePath);
std::uint32_t ReadResetTimerMs(const std::string& modulePath);

}  // namespace qj
