#include "emulator/usb_testbed/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace qjemu {
namespace {

using testing::HasSubstr;
using testing::Not;

ChildOutcome Shell(const std::string& script, NetNamespace netns = NetNamespace::kShared,
                   std::uint32_t timeout = 0) {
  ChildOptions options;
  options.argv = {"/bin/sh", "-c", script};
  options.netns = netns;
  options.timeoutSeconds = timeout;
  return RunChild(options);
}

std::string OwnNetns() {
  char target[256] = {};
  const ssize_t n = readlink("/proc/self/ns/net", target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Whether this system lets a process make a network namespace of its own,
// as the child does.
bool PrivateNetnsAvailable() { return Shell("exit 0", NetNamespace::kRequired).exitCode == 0; }

struct ExitCase {
  const char* script;
  int exitCode;

  friend void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.script; }
};

class ChildExitTest : public testing::TestWithParam<ExitCase> {};

TEST_P(ChildExitTest, TheCommandsEndBecomesTheExitCode) {
  const ChildOutcome outcome = Shell(GetParam().script);
  EXPECT_EQ(outcome.exitCode, GetParam().exitCode);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.error, "");
}

INSTANTIATE_TEST_SUITE_P(Ends, ChildExitTest,
                         testing::Values(ExitCase{"exit 0", 0}, ExitCase{"exit 3", 3}, ExitCase{"exit 255", 255},
                                         ExitCase{"kill -KILL $$", 128 + SIGKILL},
                                         ExitCase{"kill -TERM $$", 128 + SIGTERM}));

// The caller learns the command's process id when it starts and each time
// it stops; a stop that the caller ends lets the command run to its end.
TEST(RunChild, TellsTheCommandsIdAndEachOfItsStops) {
  qj::test::TempDir dir;
  ChildOptions options;
  options.argv = {"/bin/sh", "-c", "echo $$ > " + (dir / "pid") + "; kill -STOP $$; kill -STOP $$; exit 3"};
  options.netns = NetNamespace::kShared;
  int pid = 0;
  int stops = 0;
  options.started = [&pid](int started) { pid = started; };
  options.stopped = [&] {
    ++stops;
    kill(pid, SIGCONT);
  };
  const ChildOutcome outcome = RunChild(options);
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(std::to_string(pid) + "\n", qj::test::ReadFile(dir / "pid"));
}

TEST(RunChild, ACommandThatCannotStartGives127AndWhy) {
  ChildOptions options;
  options.argv = {"/nonexistent/qj417-tool"};
  const ChildOutcome outcome = RunChild(options);
  EXPECT_EQ(outcome.exitCode, 127);
  EXPECT_THAT(outcome.error, HasSubstr("cannot run /nonexistent/qj417-tool"));
  options.argv.clear();
  EXPECT_EQ(RunChild(options).exitCode, 127);
}

TEST(RunChild, TheCommandGetsTheEnvironmentAndPathLookup) {
  qj::test::TempDir dir;
  ChildOptions options;
  options.argv = {"sh", "-c", "printf %s \"$QJ_PROBE\" > \"$QJ_OUT\""};
  options.environment = {{"QJ_PROBE", "seen"}, {"QJ_OUT", dir / "out"}};
  EXPECT_EQ(RunChild(options).exitCode, 0);
  EXPECT_EQ(qj::test::ReadFile(dir / "out"), "seen");
}

TEST(RunChild, TheTimeLimitEndsTheCommandWith124) {
  const ChildOutcome outcome = Shell("sleep 60", NetNamespace::kShared, 1);
  EXPECT_TRUE(outcome.timedOut);
  EXPECT_EQ(outcome.exitCode, 124);
}

TEST(RunChild, WhatTheCommandLeftRunningEndsWithIt) {
  qj::test::TempDir dir;
  const std::string pidFile = dir / "pid";
  ASSERT_EQ(Shell("sleep 60 & echo $! > " + pidFile).exitCode, 0);
  const pid_t left = static_cast<pid_t>(std::stol(qj::test::ReadFile(pidFile)));
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {  // until the system has reaped it
    gone = kill(left, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "process " << left << " still runs";
}

TEST(RunChild, APrivateNetworkNamespaceIsTheCommandsOwn) {
  if (!PrivateNetnsAvailable()) GTEST_SKIP() << "no network namespaces for this user here";
  qj::test::TempDir dir;
  const ChildOutcome outcome = Shell("readlink /proc/self/ns/net > " + (dir / "ns"), NetNamespace::kAuto);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(outcome.privateNetns);
  const std::string inside = qj::test::ReadFile(dir / "ns");
  EXPECT_THAT(inside, HasSubstr("net:["));
  EXPECT_NE(inside, OwnNetns() + "\n");
}

TEST(RunChild, ASharedNamespaceIsTheCallers) {
  qj::test::TempDir dir;
  const ChildOutcome outcome = Shell("readlink /proc/self/ns/net > " + (dir / "ns"), NetNamespace::kShared);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_FALSE(outcome.privateNetns);
  EXPECT_EQ(qj::test::ReadFile(dir / "ns"), OwnNetns() + "\n");
}

TEST(RunChild, AnOrdinaryUserGetsThePrivateNamespaceThroughAUserNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become an ordinary user";
  qj::test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string nsFile = dir / "ns";
  // RunChild called by a process of the user nobody.
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
      _exit(10);
    }
    // A process that changed its ids is not dumpable and may not write its
    // own /proc files; one started as that user would be.
    prctl(PR_SET_DUMPABLE, 1);
    const ChildOutcome outcome = Shell("id -u > " + nsFile + "; readlink /proc/self/ns/net >> " + nsFile,
                                       NetNamespace::kRequired);
    _exit(outcome.exitCode == 0 && outcome.privateNetns ? 0 : 11);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 11 && !std::filesystem::exists(nsFile)) {
    GTEST_SKIP() << "user namespaces are not allowed for ordinary users here";
  }
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string written = qj::test::ReadFile(nsFile);
  EXPECT_THAT(written, testing::StartsWith("65534\n")) << "the command keeps its user";
  EXPECT_THAT(written, Not(HasSubstr(OwnNetns())));
}

}  // namespace
}  // namespace qjemu
