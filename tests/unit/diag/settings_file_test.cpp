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

struct TimerCase {
  const char* file;
  std::uint32_t expectedMs;
};

void PrintTo(const TimerCase& c, std::ostream* os) {
  *os << (c.file == nullptr ? std::string("no file") : testing::PrintToString(std::string(c.file)));
}

class TimerTest : public SettingsTest, public testing::WithParamInterface<TimerCase> {};

TEST_P(TimerTest, WholeSecondsInRangeOrTheDefault) {
  if (GetParam().file != nullptr) Write(GetParam().file);
  EXPECT_EQ(ReadTimerMs(module_, kLoaderTimerKey), GetParam().expectedMs);
}

INSTANTIATE_TEST_SUITE_P(
    Values, TimerTest,
    testing::Values(TimerCase{nullptr, 10000}, TimerCase{"[Main]\n", 10000},
                    TimerCase{"[Main]\nLoaderTimer=\n", 10000}, TimerCase{"[Main]\nLoaderTimer=0\n", 0},
                    TimerCase{"[Main]\nLoaderTimer=1\n", 1000},
                    TimerCase{"[Main]\nLoaderTimer=3600\n", 3600000},
                    TimerCase{"[Main]\nLoaderTimer=3601\n", 10000},
                    TimerCase{"[Main]\nLoaderTimer=-5\n", 10000},
                    TimerCase{"[Main]\nLoaderTimer=abc\n", 0},
                    TimerCase{"[Main]\nLoaderTimer=12abc\n", 12000},
                    TimerCase{"[Main]\nLoaderTimer=99999999999\n", 10000},
                    TimerCase{"[Main]\nLoaderTimer=4294967296\n", 10000},
                    TimerCase{"[Main]\nLoaderTimer=4294968296\n", 10000},
                    TimerCase{"[Main]\nLoaderTimer=0x10\n", 16000},
                    TimerCase{"[Other]\nLoaderTimer=2\n", 10000}),
    qj::test::NumberAndPrint());

}  // namespace
}  // namespace qj
