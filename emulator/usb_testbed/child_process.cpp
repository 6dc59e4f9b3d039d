#include "emulator/usb_testbed/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace qjemu {

namespace {

constexpr int kExitTimedOut = 124;
constexpr int kExitNotStarted = 127;

volatile sig_atomic_t forwardedSignal = 0;

void RememberSignal(int signal) { forwardedSignal = signal; }

bool WriteWhole(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = write(fd, text.data(), text.size());
  close(fd);
  return n == static_cast<ssize_t>(text.size());
}

// Everything the child needs, made before fork: between fork and exec the
// child of a threaded process only makes system calls.
struct Prepared {
  std::vector<std::string> environmentText;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string uidMap;
  std::string gidMap;
};

Prepared Prepare(const ChildOptions& options) {
  Prepared p;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [setName, value] : options.environment) replaced = replaced || setName == name;
    if (!replaced) p.environmentText.push_back(entry);
  }
  for (const auto& [name, value] : options.environment) p.environmentText.push_back(name + "=" + value);
  for (const std::string& arg : options.argv) p.argv.push_back(const_cast<char*>(arg.c_str()));
  p.argv.push_back(nullptr);
  for (const std::string& entry : p.environmentText) p.envp.push_back(const_cast<char*>(entry.c_str()));
  p.envp.push_back(nullptr);
  // Map the caller's own ids only: the command keeps its identity and file
  // permissions, and gains no privilege outside.
  const std::string uid = std::to_string(geteuid());
  const std::string gid = std::to_string(getegid());
  p.uidMap = uid + " " + uid + " 1";
  p.gidMap = gid + " " + gid + " 1";
  return p;
}

// In the child: a network namespace of its own. True on success.
bool EnterPrivateNetns(const Prepared& p) {
  if (unshare(CLONE_NEWNET) == 0) return true;
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  WriteWhole("/proc/self/setgroups", "deny");
  return WriteWhole("/proc/self/uid_map", p.uidMap) && WriteWhole("/proc/self/gid_map", p.gidMap);
}

// The child's report to the parent, written over a pipe that exec closes:
// 'N' private namespace or 'S' shared, or 'F' and an errno when the namespace
// was required and refused; then 'E' and an errno when exec failed.
void Report(int fd, char tag, int err = 0) {
  char message[1 + sizeof(int)];
  message[0] = tag;
  std::memcpy(message + 1, &err, sizeof(int));
  const ssize_t ignored = write(fd, message, tag == 'N' || tag == 'S' ? 1 : sizeof message);
  (void)ignored;
}

[[noreturn]] void ExecChild(const ChildOptions& options, const Prepared& p, int reportFd) {
  setpgid(0, 0);
  // The command starts with these signals as a shell would start it, whatever
  // this process has: an ignored SIGPIPE (GLib, under the testbed, ignores
  // it in this process) would hide what a closed pipe does to the command.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  if (options.netns != NetNamespace::kShared && EnterPrivateNetns(p)) {
    Report(reportFd, 'N');
  } else if (options.netns == NetNamespace::kRequired) {
    Report(reportFd, 'F', errno);
    _exit(kExitNotStarted);
  } else {
    Report(reportFd, 'S');
  }
  execvpe(p.argv[0], p.argv.data(), p.envp.data());
  Report(reportFd, 'E', errno);
  _exit(kExitNotStarted);
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kExitNotStarted;
}

// Ends what is left of the command's process group: politely, then not.
void EndGroup(pid_t group) {
  if (kill(-group, SIGTERM) != 0) return;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (kill(-group, 0) != 0) return;
  }
  kill(-group, SIGKILL);
}

// Passes SIGINT and SIGTERM that reach this process on to the command
// while it runs (the wait loop forwards forwardedSignal); the earlier
// handlers come back when it ends.
class SignalForwarding {
 public:
  SignalForwarding() {
    struct sigaction forward {};
    forward.sa_handler = RememberSignal;
    sigemptyset(&forward.sa_mask);
    sigaction(SIGINT, &forward, &oldInt_);
    sigaction(SIGTERM, &forward, &oldTerm_);
    forwardedSignal = 0;
  }
  SignalForwarding(const SignalForwarding&) = delete;
  SignalForwarding& operator=(const SignalForwarding&) = delete;
  ~SignalForwarding() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

// Reads the child's report (see Report) until exec closes the pipe, and
// notes the namespace and any reason the command did not start.
void ReadChildReport(int fd, const std::string& program, ChildOutcome& outcome) {
  // At most: the namespace tag, then an exec failure with its errno.
  char report[2 + 2 * sizeof(int)] = {};
  std::size_t got = 0;
  while (got < sizeof report) {
    const ssize_t n = read(fd, report + got, sizeof report - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  const auto errnoAt = [&](std::size_t at) {
    int value = 0;
    if (got >= at + sizeof(int)) std::memcpy(&value, report + at, sizeof(int));
    return value;
  };
  outcome.privateNetns = got >= 1 && report[0] == 'N';
  if (got >= 1 && report[0] == 'F') {
    outcome.error = std::string("no private network namespace: ") + std::strerror(errnoAt(1));
  } else if (got >= 2 && report[1] == 'E') {
    outcome.error = "cannot run " + program + ": " + std::strerror(errnoAt(2));
  }
}

// Waits for the command, passing on forwarded signals and telling its
// stops, and ends its group when the time limit passes. Returns the wait
// status.
int WaitForChild(pid_t pid, const ChildOptions& options, ChildOutcome& outcome) {
  const std::uint32_t timeoutSeconds = options.timeoutSeconds;
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (done == pid && WIFSTOPPED(status)) {
      if (options.stopped) options.stopped();
      continue;
    }
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return kExitNotStarted << 8;
    if (forwardedSignal != 0) {
      kill(-pid, forwardedSignal);
      forwardedSignal = 0;
    }
    if (timeoutSeconds > 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(timeoutSeconds)) {
      outcome.timedOut = true;
      EndGroup(pid);
      waitpid(pid, &status, 0);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

ChildOutcome RunChild(const ChildOptions& options) {
  ChildOutcome outcome;
  if (options.argv.empty()) {
    outcome.error = "no command given";
    return outcome;
  }
  int reportPipe[2];
  if (pipe2(reportPipe, O_CLOEXEC) != 0) {
    outcome.error = std::string("pipe: ") + std::strerror(errno);
    return outcome;
  }
  const SignalForwarding forwarding;
  const Prepared prepared = Prepare(options);
  const pid_t pid = fork();
  if (pid < 0) {
    outcome.error = std::string("fork: ") + std::strerror(errno);
    close(reportPipe[0]);
    close(reportPipe[1]);
    return outcome;
  }
  if (pid == 0) {
    close(reportPipe[0]);
    ExecChild(options, prepared, reportPipe[1]);
  }
  setpgid(pid, pid);  // also here, so the group exists before any signal goes to it
  close(reportPipe[1]);
  ReadChildReport(reportPipe[0], options.argv[0], outcome);
  close(reportPipe[0]);

  if (options.started) options.started(pid);
  const int status = WaitForChild(pid, options, outcome);
  EndGroup(pid);
  outcome.exitCode = outcome.timedOut ? kExitTimedOut : ExitCodeOf(status);
  return outcome;
}

}  // namespace qjemu
