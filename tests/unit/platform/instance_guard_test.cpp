#include "platform/instance_guard.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qj {
namespace {

std::string UniqueName(const char* what) {
  return std::string("qj417-test ") + what + " " + std::to_string(getpid());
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
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto guard = InstanceGuard::Acquire(name);
    const char ok = guard ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();  // held until killed
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_EQ(InstanceGuard::Acquire(name), nullptr);

  // A process killed outright leaves nothing behind that blocks the next run.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_NE(InstanceGuard::Acquire(name), nullptr);
  close(ready[0]);
  close(ready[1]);
}

TEST(InstanceGuard, RefusesNamesItCannotHold) {
  EXPECT_EQ(InstanceGuard::Acquire(""), nullptr);
  EXPECT_EQ(InstanceGuard::Acquire(std::string(200, 'x')), nullptr);
}

}  // namespace
}  // namespace qj
