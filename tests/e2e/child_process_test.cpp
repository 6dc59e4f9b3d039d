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
#include <cstring>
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

class IgnoredSignalTest : public testing::TestWithParam<int> {};

// The command gets these signals at their default actions even when this
// process ignores them (qj417-emu ignores SIGPIPE): a command that a closed
// pipe would end is seen to end.
TEST_P(IgnoredSignalTest, ReachesTheCommandAtItsDefaultAction) {
  const int number = GetParam();
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(number, &ignore, &before), 0);
  const ChildOutcome outcome = Shell("kill -" + std::to_string(number) + " $$; exit 0");
  sigaction(number, &before, nullptr);
  EXPECT_EQ(outcome.exitCode, 128 + number);
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignalTest, testing::Values(SIGINT, SIGTERM, SIGPIPE),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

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

// The probe of an ordinary user: RunChild with a required namespace, called
// by this process when it is an ordinary user, or as root by a child that
// becomes the user nobody. Writes the command's uid and network namespace to
// nsFile; the exit code is 0 when the command ran in a namespace of its own.
int RunChildAsAnOrdinaryUser(const std::string& nsFile) {
  const std::string probe = "id -u > " + nsFile + "; readlink /proc/self/ns/net >> " + nsFile;
  if (geteuid() != 0) {
    const ChildOutcome outcome = Shell(probe, NetNamespace::kRequired);
    return outcome.exitCode == 0 && outcome.privateNetns ? 0 : 11;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
      _exit(10);
    }
    // A process that changed its ids is not dumpable and may not write its
    // own /proc files; one started as that user would be.
    prctl(PR_SET_DUMPABLE, 1);
    const ChildOutcome outcome = Shell(probe, NetNamespace::kRequired);
    _exit(outcome.exitCode == 0 && outcome.privateNetns ? 0 : 11);
  }
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// CTest runs this case through tools/as-ordinary-user.sh, so that when the
// test run is root's the case is a process started as the user nobody.
TEST(RunChild, AnOrdinaryUserGetsThePrivateNamespaceThroughAUserNamespace) {
  qj::test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string nsFile = dir / "ns";
  const std::string user = std::to_string(geteuid() == 0 ? 65534 : geteuid());
  const int result = RunChildAsAnOrdinaryUser(nsFile);
  if (result == 11 && !std::filesystem::exists(nsFile)) {
    // The kernel also refuses them to every process in a chroot.
    GTEST_SKIP() << "user namespaces are not allowed for ordinary users here";
  }
  ASSERT_EQ(result, 0);
  const std::string written = qj::test::ReadFile(nsFile);
  EXPECT_THAT(written, testing::StartsWith(user + "\n")) << "the command keeps its user";
  EXPECT_THAT(written, Not(HasSubstr(OwnNetns())));
}

}  // namespace
}  // namespace qjemu
