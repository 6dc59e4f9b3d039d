#include "diag/settings_file.h"

#include <gtest/gtest.h>

#include "tests/support/case_names.h"
#include "tests/support/temp_dir.h"

namespace qj {
namespace {

TEST(SettingsFilePath, IsBesideTheExecutableWithAFixedName) {
  EXPECT_EQ(SettingsFilePath("/opt/qj/bin/dlqj417"), "/opt/qj/bin/DLQJ417.ini");
  EXPECT_EQ(SettingsFilePath("/opt/qj/bin/Tool2"), "/opt/qj/bin/DLQJ417.ini");
  EXPECT_EQ(SettingsFilePath("/dlqj417"), "/DLQJ417.ini");
  EXPECT_EQ(SettingsFilePath("dlqj417"), "DLQJ417.ini");
  // The executable's own path could not be read: no settings file at all.
  EXPECT_EQ(SettingsFilePath(""), "");
}

class SettingsTest : public testing::Test {
 protected:
  void Write(const std::string& text) { test::WriteFile(dir_ / "DLQJ417.ini", text); }
  test::TempDir dir_;
  std::string module_ = dir_ / "dlqj417";
};

TEST_F(SettingsTest, ReadsIntegersOfTheGivenSection) {
  Write("[Main]\nLoaderTimer=3\n[Other]\nResetTimer=4\n");
  EXPECT_EQ(ReadSettingInt(module_, "Main", "LoaderTimer", 10), 3);
  EXPECT_EQ(ReadSettingInt(module_, "Main", "ResetTimer", 10), 10);
  EXPECT_EQ(ReadSettingInt(module_, "Other", "ResetTimer", 10), 4);
}

TEST_F(SettingsTest, AFileInTheCurrentDirectoryIsNotRead) {
  test::TempDir elsewhere;
  test::WriteFile(elsewhere / "DLQJ417.ini", "[Main]\nLoaderTimer=3\n");
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  EXPECT_EQ(ReadSettingInt(module_, "Main", "LoaderTimer", 10), 10);
  std::filesystem::current_path(old);
}

TEST_F(SettingsTest, WithoutTheExecutablesPathNoFileIsReadNotEvenInTheCurrentDirectory) {
  Write("[Main]\nLoaderTimer=3\nResetTimer=4\n");
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  EXPECT_EQ(ReadSettingInt("", "Main", "LoaderTimer", 10), 10);
  EXPECT_EQ(ReadLoaderTimerMs(""), 10000u);
  EXPECT_EQ(ReadResetTimerMs(""), 10000u);
  std::filesystem::current_path(old);
}

// The value of one timer key in the file (null: no file), and what each of
// the two readers makes of it: a value that does not begin with a number is
// a typo and gets the default; LoaderTimer keeps to 0..3600 s, ResetTimer is
// waited as read unless it is negative or its milliseconds overflow 32 bits.
// Both platforms give the same for every value: the text is read by the
// platform's reader and converted by the project's rule.
using Source = TimerSource;
struct TimerCase {
  const char* value;
  std::uint32_t loaderMs;
  Source loaderSource;
  std::uint32_t resetMs;
  Source resetSource;
};

void PrintTo(const TimerCase& c, std::ostream* os) {
  *os << (c.value == nullptr ? std::string("no file") : testing::PrintToString(std::string(c.value)));
}

class TimerTest : public SettingsTest, public testing::WithParamInterface<TimerCase> {};

TEST_P(TimerTest, WholeSecondsByTheRuleOfEachTimer) {
  const TimerCase& c = GetParam();
  if (c.value != nullptr) Write(std::string("[Main]\nLoaderTimer") + c.value + "\n");
  const TimerSetting loader = ReadLoaderTimer(module_);
  EXPECT_EQ(loader.ms, c.loaderMs) << "LoaderTimer" << (c.value ? c.value : "");
  EXPECT_EQ(loader.source, c.loaderSource);
  EXPECT_EQ(ReadLoaderTimerMs(module_), c.loaderMs);
  if (c.value != nullptr) Write(std::string("[Main]\nResetTimer") + c.value + "\n");
  const TimerSetting reset = ReadResetTimer(module_);
  EXPECT_EQ(reset.ms, c.resetMs) << "ResetTimer" << (c.value ? c.value : "");
  EXPECT_EQ(reset.source, c.resetSource);
  EXPECT_EQ(ReadResetTimerMs(module_), c.resetMs);
}

constexpr Source kWritten = Source::kWritten;
constexpr Source kAbsent = Source::kAbsent;
constexpr Source kTypo = Source::kNotANumber;
constexpr Source kRange = Source::kOutOfRange;

INSTANTIATE_TEST_SUITE_P(
    Numbers, TimerTest,
    testing::Values(TimerCase{nullptr, 10000, kAbsent, 10000, kAbsent},
                    TimerCase{"=", 10000, kAbsent, 10000, kAbsent},
                    TimerCase{"=   ", 10000, kAbsent, 10000, kAbsent},
                    TimerCase{"=\"\"", 10000, kAbsent, 10000, kAbsent},
                    TimerCase{"=0", 0, kWritten, 0, kWritten}, TimerCase{"=1", 1000, kWritten, 1000, kWritten},
                    TimerCase{"= 10", 10000, kWritten, 10000, kWritten},
                    TimerCase{"=\"10\"", 10000, kWritten, 10000, kWritten},
                    TimerCase{"=+5", 5000, kWritten, 5000, kWritten},
                    TimerCase{"=-0", 0, kWritten, 0, kWritten},
                    TimerCase{"=007", 7000, kWritten, 7000, kWritten},
                    TimerCase{"=12abc", 12000, kWritten, 12000, kWritten},
                    TimerCase{"=3.9", 3000, kWritten, 3000, kWritten},
                    TimerCase{"=0x10", 16000, kWritten, 16000, kWritten},
                    // Read alike on both platforms, although the Windows
                    // integer reader takes only a lower-case "x".
                    TimerCase{"=0X10", 16000, kWritten, 16000, kWritten},
                    TimerCase{"=3600", 3600000, kWritten, 3600000, kWritten},
                    TimerCase{"=3601", 10000, kRange, 3601000, kWritten},
                    TimerCase{"=-5", 10000, kRange, 10000, kRange}, TimerCase{"=-1", 10000, kRange, 10000, kRange},
                    // The largest whole seconds whose milliseconds fit in 32 bits, and one more.
                    TimerCase{"=4294967", 10000, kRange, 4294967000u, kWritten},
                    TimerCase{"=4294968", 10000, kRange, 10000, kRange},
                    // Held at the int range by the conversion, then too
                    // large; never their low 32 bits (2^32 is not 0).
                    TimerCase{"=99999999999", 10000, kRange, 10000, kRange},
                    TimerCase{"=4294967296", 10000, kRange, 10000, kRange},
                    TimerCase{"=4294968296", 10000, kRange, 10000, kRange}),
    qj::test::NumberAndPrint());

// Values that do not begin with a number: typos, never a wait of 0.
INSTANTIATE_TEST_SUITE_P(
    Typos, TimerTest,
    testing::Values(TimerCase{"=ten", 10000, kTypo, 10000, kTypo}, TimerCase{"=abc", 10000, kTypo, 10000, kTypo},
                    TimerCase{"=O10", 10000, kTypo, 10000, kTypo}, TimerCase{"=o10", 10000, kTypo, 10000, kTypo},
                    TimerCase{"=l0", 10000, kTypo, 10000, kTypo}, TimerCase{"=I0", 10000, kTypo, 10000, kTypo},
                    // Full-width digits in UTF-8 and in Shift_JIS.
                    TimerCase{"=\xEF\xBC\x91\xEF\xBC\x90", 10000, kTypo, 10000, kTypo},
                    TimerCase{"=\x82\x50\x82\x4F", 10000, kTypo, 10000, kTypo},
                    TimerCase{"=0x", 10000, kTypo, 10000, kTypo}, TimerCase{"=0xg", 10000, kTypo, 10000, kTypo},
                    TimerCase{"=--1", 10000, kTypo, 10000, kTypo}, TimerCase{"=+-1", 10000, kTypo, 10000, kTypo},
                    TimerCase{"=- 1", 10000, kTypo, 10000, kTypo}, TimerCase{"=.5", 10000, kTypo, 10000, kTypo},
                    TimerCase{"=x10", 10000, kTypo, 10000, kTypo}, TimerCase{"=\"ten\"", 10000, kTypo, 10000, kTypo},
                    TimerCase{"=; 10", 10000, kTypo, 10000, kTypo}),
    qj::test::NumberAndPrint());

TEST_F(SettingsTest, ATyposTextIsKeptForTheOperatorsLine) {
  Write("[Main]\nLoaderTimer = \"ten\" \nResetTimer=-3\n");
  const TimerSetting loader = ReadLoaderTimer(module_);
  EXPECT_EQ(loader.source, TimerSource::kNotANumber);
  EXPECT_EQ(loader.written, "ten");
  const TimerSetting reset = ReadResetTimer(module_);
  EXPECT_EQ(reset.source, TimerSource::kOutOfRange);
  EXPECT_EQ(reset.written, "-3");
}

}  // namespace
}  // namespace qj
