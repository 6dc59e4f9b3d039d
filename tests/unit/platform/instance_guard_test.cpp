#include "platform/instance_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/system.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include "platform/windows/windows_api.h"
#endif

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

#ifdef _WIN32
// Windows: the guard is the mutex of the name in the session's namespace and
// the one in the global namespace, which every session sees. Whether a mutex
// of that name is held by some thread other than the caller.
bool HeldElsewhere(const std::string& name) {
  bool held = false;
  std::thread([&] {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex == nullptr) return;
    const DWORD wait = WaitForSingleObject(mutex, 0);
    held = wait == WAIT_TIMEOUT;
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex);
    CloseHandle(mutex);
  }).join();
  return held;
}

TEST(InstanceGuard, HoldsTheNameInTheSessionAndInTheGlobalNamespace) {
  const std::string name = UniqueName("both");
  {
    auto guard = InstanceGuard::Acquire(name);
    ASSERT_NE(guard, nullptr);
    EXPECT_TRUE(HeldElsewhere(name));
    EXPECT_TRUE(HeldElsewhere("Global\\" + name));
    EXPECT_TRUE(HeldElsewhere("Local\\" + name));
  }
  EXPECT_FALSE(HeldElsewhere(name));
  EXPECT_FALSE(HeldElsewhere("Global\\" + name));
}

// A run in another session holds the global name alone, as far as this
// session can see; a thread of its own stands in for it here.
TEST(InstanceGuard, TheGlobalNameHeldByAnotherRunKeepsThisOneOut) {
  const std::string name = UniqueName("other session");
  HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread other([&] {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, ("Global\\" + name).c_str());
    SetEvent(taken);
    WaitForSingleObject(done, INFINITE);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  WaitForSingleObject(taken, INFINITE);
  EXPECT_EQ(InstanceGuard::Acquire(name), nullptr);
  SetEvent(done);
  other.join();
  CloseHandle(taken);
  CloseHandle(done);
  // Once that run has ended, and with nothing of the failed attempt left
  // over, the guard is this run's.
  EXPECT_NE(InstanceGuard::Acquire(name), nullptr);
}

// A global mutex that is left without owner (its run has ended while some
// other program still holds it open, or the run died holding it) is taken.
TEST(InstanceGuard, AGlobalMutexWithoutOwnerIsTaken) {
  const std::string name = UniqueName("ownerless");
  HANDLE open = nullptr;
  std::thread([&] { open = CreateMutexA(nullptr, TRUE, ("Global\\" + name).c_str()); }).join();  // abandoned
  ASSERT_NE(open, nullptr);
  {
    auto guard = InstanceGuard::Acquire(name);
    EXPECT_NE(guard, nullptr);
    EXPECT_TRUE(HeldElsewhere("Global\\" + name));
  }
  CloseHandle(open);
}
#endif

}  // namespace
}  // namespace qj
