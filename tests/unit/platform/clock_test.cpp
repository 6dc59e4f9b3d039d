#include "platform/clock.h"

#include <gtest/gtest.h>

#include "platform/local_time.h"
#include "platform/module_path.h"

namespace qj {
namespace {

TEST(VirtualClock, SleepAdvancesTimeAtOnceAndIsRecorded) {
  VirtualClock clock(1000);
  clock.Sleep(50);
  clock.Sleep(500);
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
  VirtualClock clock(0xFFFFFF00u);
  clock.Sleep(0x200);
  EXPECT_EQ(clock.TickCount(), 0x100u);
  EXPECT_EQ(clock.Elapsed(), 0x200u);
  // An elapsed time taken as an unsigned 32-bit difference survives the wrap.
  EXPECT_EQ(clock.TickCount() - 0xFFFFFF00u, 0x200u);
}

TEST(MonotonicClock, NeverGoesBackwards) {
  MonotonicClock clock;
  const std::uint32_t a = clock.TickCount();
  clock.Sleep(2);
  const std::uint32_t b = clock.TickCount();
  EXPECT_GE(b - a, 2u);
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
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("platform_test"), std::string::npos);
}

}  // namespace
}  // namespace qj
