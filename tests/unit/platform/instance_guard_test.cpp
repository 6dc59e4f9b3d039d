#include "platform/instance_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/system.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace qj {
namespace {

std::string UniqueName(const char* what) {
  return std::string("qj417-test ") + what + " " + std::to_string(test::CurrentProcessId());
}

TEST(InstanceGuard, SecondAcquireFailsWhileTheFirstIsHeld) {
  const std::string name = UniqueName("held");
  auto first = InstanceGuard::Acquire(name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(InstanceGuard::Acquire(name), nullptr);
}

TEST(InstanceGuard, IsFreeAgainOnceReleased) {
  const std::string name = UniqueName("released");
  InstanceGuard::Acquire(name).reset();
  EXPECT_NE(InstanceGuard::Acquire(name), nullptr);
}

TEST(InstanceGuard, OtherNamesDoNotCollide) {
  auto a = InstanceGuard::Acquire(UniqueName("a"));
  auto b = InstanceGuard::Acquire(UniqueName("b"));
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
}

TEST(InstanceGuard, HeldByAnotherProcessUntilItIsKilled) {
  const std::string name = UniqueName("process");
  test::TempDir dir;
  const std::string marker = dir / "marker";
  auto holder = test::ChildProcess::Start(test::ProcessOptions{{QJ_GUARD_HOLDER, name, marker}});
  ASSERT_NE(holder, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (test::ReadFile(marker).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(test::ReadFile(marker), "held");
  EXPECT_EQ(InstanceGuard::Acquire(name), nullptr);

  // A process killed outright leaves nothing behind that blocks the next run.
  holder->Kill();
  ASSERT_TRUE(holder->Wait(std::chrono::seconds(30)).has_value());
  EXPECT_NE(InstanceGuard::Acquire(name), nullptr);
}

TEST(InstanceGuard, RefusesNamesItCannotHold) {
  EXPECT_EQ(InstanceGuard::Acquire(""), nullptr);
#ifdef _WIN32
  // A backslash names a namespace of the object manager, which must exist.
  EXPECT_EQ(InstanceGuard::Acquire("NoSuchNamespace\\qj417"), nullptr);
#else
  // An abstract socket's name holds at most 107 bytes.
  EXPECT_EQ(InstanceGuard::Acquire(std::string(200, 'x')), nullptr);
#endif
}

}  // namespace
}  // namespace qj
