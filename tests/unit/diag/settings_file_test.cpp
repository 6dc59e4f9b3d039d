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
// the two readers makes of it: LoaderTimer keeps to 0..3600 s, ResetTimer is
// waited as read unless it is negative or its milliseconds overflow 32 bits.
struct TimerCase {
  const char* value;
  std::uint32_t loaderMs;
  std::uint32_t resetMs;
};

void PrintTo(const TimerCase& c, std::ostream* os) {
  *os << (c.value == nullptr ? std::string("no file") : testing::PrintToString(std::string(c.value)));
}

class TimerTest : public SettingsTest, public testing::WithParamInterface<TimerCase> {};

TEST_P(TimerTest, WholeSecondsByTheRuleOfEachTimer) {
  const TimerCase& c = GetParam();
  if (c.value != nullptr) {
    Write(std::string("[Main]\nLoaderTimer") + c.value + "\n");
    EXPECT_EQ(ReadLoaderTimerMs(module_), c.loaderMs) << "LoaderTimer" << c.value;
    Write(std::string("[Main]\nResetTimer") + c.value + "\n");
    EXPECT_EQ(ReadResetTimerMs(module_), c.resetMs) << "ResetTimer" << c.value;
  } else {
    EXPECT_EQ(ReadLoaderTimerMs(module_), c.loaderMs);
    EXPECT_EQ(ReadResetTimerMs(module_), c.resetMs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, TimerTest,
    testing::Values(TimerCase{nullptr, 10000, 10000}, TimerCase{"=", 10000, 10000}, TimerCase{"=0", 0, 0},
                    TimerCase{"=1", 1000, 1000}, TimerCase{"=3600", 3600000, 3600000},
                    TimerCase{"=3601", 10000, 3601000}, TimerCase{"=-5", 10000, 10000},
                    TimerCase{"=-1", 10000, 10000}, TimerCase{"=abc", 0, 0}, TimerCase{"=12abc", 12000, 12000},
                    // The largest whole seconds whose milliseconds fit in 32 bits, and one more.
                    TimerCase{"=4294967", 10000, 4294967000u}, TimerCase{"=4294968", 10000, 10000},
                    // Held at the int range by the profile reader, then too large.
                    TimerCase{"=99999999999", 10000, 10000}, TimerCase{"=0x10", 16000, 16000}),
    qj::test::NumberAndPrint());

// Numbers beyond 32 bits: the project's reader holds them at the int limit,
// so they are too large and give the default; the Windows reader keeps their
// low 32 bits, as the README's settings section warns.
#ifdef _WIN32
constexpr TimerCase kTwoToThe32{"=4294967296", 0, 0};
constexpr TimerCase kTwoToThe32PlusAThousand{"=4294968296", 1000000, 1000000};
#else
constexpr TimerCase kTwoToThe32{"=4294967296", 10000, 10000};
constexpr TimerCase kTwoToThe32PlusAThousand{"=4294968296", 10000, 10000};
#endif

INSTANTIATE_TEST_SUITE_P(BeyondThirtyTwoBits, TimerTest, testing::Values(kTwoToThe32, kTwoToThe32PlusAThousand),
                         qj::test::NumberAndPrint());

}  // namespace
}  // namespace qj
