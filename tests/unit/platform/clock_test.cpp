/*
 * Tests the platform helpers for time and for the program's own path. The virtual clock is checked
 * with exact numbers, since it moves only when told to, while the monotonic clock and the local
 * time depend on the machine and are held to bounds. The path tests check the running program's
 * path and where the file name starts in given paths, which differs between Windows and other
 * systems.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/local_time.h"
#include "platform/module_path.h"
#include "tests/support/case_names.h"
#include "tests/support/virtual_clock.h"

namespace qj {
namespace {

TEST(VirtualClock, SleepAdvancesTimeAtOnceAndIsRecorded) {
  VirtualClock clock(1000);
  clock.Sleep(50);
  clock.Sleep(500);
  // The start value counts towards the ticks, 1000 + 50 + 500, but not towards the slept or
  // elapsed time.
  EXPECT_EQ(clock.TickCount(), 1550u);
  EXPECT_EQ(clock.Sleeps(), (std::vector<std::uint32_t>{50, 500}));
  EXPECT_EQ(clock.SleptTotal(), 550u);
  EXPECT_EQ(clock.Elapsed(), 550u);
}

TEST(VirtualClock, AdvanceMovesTimeWithoutCountingAsSleep) {
  VirtualClock clock;
  clock.Advance(3000);
  clock.Consume(2000);
  EXPECT_EQ(clock.TickCount(), 5000u);
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_EQ(clock.Elapsed(), 5000u);
}

TEST(VirtualClock, TickCountWrapsAt32BitsWhileElapsedKeepsCounting) {
  // Starts 0x100 ticks before the 32-bit limit, so a sleep of 0x200 ends 0x100 past it.
  VirtualClock clock(0xFFFFFF00u);
  clock.Sleep(0x200);
  EXPECT_EQ(clock.TickCount(), 0x100u);
  EXPECT_EQ(clock.Elapsed(), 0x200u);
  // An elapsed time taken as an unsigned 32-bit difference survives the wrap.
  EXPECT_EQ(clock.TickCount() - 0xFFFFFF00u, 0x200u);
}

TEST(MonotonicClock, NeverGoesBackwardsAndFollowsItsSleeps) {
  MonotonicClock clock;
  const std::uint32_t start = clock.TickCount();
  std::uint32_t previous = start;
  for (int i = 0; i < 20; ++i) {
    clock.Sleep(2);
    const std::uint32_t now = clock.TickCount();
    // The unsigned difference is small for a step forward, even across the wrap. One tick
    // backwards would give 0xFFFFFFFF, in the upper half of the range.
    EXPECT_LT(now - previous, 0x80000000u) << "the tick count went back";
    previous = now;
  }
  // 40 ms of sleeps at least. The tick count moves in steps of 1 ms on
  // Linux, of up to 16 ms on Windows.
  EXPECT_GE(previous - start, 24u);
}

TEST(LocalTimeTest, FieldsAreInRange) {
  const LocalTime t = CurrentLocalTime();
  EXPECT_GE(t.year, 2000);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  EXPECT_LE(t.second, 59);
  EXPECT_LE(t.milliseconds, 999);
}

TEST(ModulePath, IsTheAbsolutePathOfThisTestProgram) {
  const std::string path = CurrentModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // allows an ending such as ".exe".
  EXPECT_EQ(path.substr(FileNameStart(path)).rfind("platform_test", 0), 0u) << path;
}

struct FileNameCase {
  const char* path;
  std::size_t start;

  // The quotes keep the empty path visible in test output.
  friend void PrintTo(const FileNameCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }
};

class FileNameStartTest : public testing::TestWithParam<FileNameCase> {};

TEST_P(FileNameStartTest, FollowsTheLastDirectorySeparator) {
  EXPECT_EQ(FileNameStart(GetParam().path), GetParam().start) << GetParam().path;
}

// The result is the index after the last separator: "/usr/lib/" has 9 characters and "dlqj417/" 8,
// hence 17. Without a separator it is 0, and for "/" it is the length, meaning an empty file name.
// On Windows the colon of a drive also counts as a separator.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileNameStartTest,
    testing::Values(FileNameCase{"/usr/lib/dlqj417/dlqj417", 17}, FileNameCase{"dlqj417", 0},
                    FileNameCase{"", 0}, FileNameCase{"/", 1}, FileNameCase{"./Tool2", 2},
#ifdef _WIN32
                    FileNameCase{"C:\\Tools\\Tool2.exe", 9}, FileNameCase{"C:Tool2.exe", 2},
                    FileNameCase{"C:\\Tools/sub\\Tool2.exe", 13}, FileNameCase{"\\\\host\\share\\t.exe", 13}
#else
                    // A backslash is an ordinary character of a Linux file name.
                    FileNameCase{"/opt/a\\b", 5}, FileNameCase{"C:Tool2", 0}
#endif
                    ),
    test::NumberAndPrint());

}  // namespace
}  // namespace qj
