/*
 * Runs a program with fork and execv, gathers its output through a pipe and learns its end from
 * waitpid. Wait alternates between draining the pipe and polling the process, so a talkative child
 * does not block on a full pipe. Once exitCode is set the child has been reaped, and its pid is no
 * longer signalled because the system may reuse it.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace qj::test {

struct ChildProcess::Impl {
  pid_t pid = -1;
  int output = -1;  // read end of the child's stdout and stderr
  std::optional<int> exitCode;
  std::string collected;

  // Waits up to timeoutMs for the first chunk only, then takes what is already there. End of file
  // or a read error closes the pipe, and output becomes -1.
  void Drain(int timeoutMs) {
    if (output < 0) return;
    pollfd p{output, POLLIN, 0};
    while (poll(&p, 1, timeoutMs) > 0) {
      char chunk[4096];
      const ssize_t n = read(output, chunk, sizeof chunk);
      if (n <= 0) {
        close(output);
        output = -1;
        return;
      }
      collected.append(chunk, static_cast<std::size_t>(n));
      timeoutMs = 0;
    }
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
  if (!impl_->exitCode) {
    Kill();
    // Reaps the killed child, which would otherwise remain a zombie.
    Wait(std::chrono::seconds(10));
  }
  if (impl_->output >= 0) close(impl_->output);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const ProcessOptions& options) {
  if (options.argv.empty()) return nullptr;
  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps stray copies of the pipe out of executed programs; the dup2 copies below
  // do not inherit the flag.
  if (options.captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) return nullptr;
  std::vector<char*> argv;
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(127);
    if (options.captureOutput) {
      dup2(pipeFds[1], STDOUT_FILENO);
      dup2(pipeFds[1], STDERR_FILENO);
    }
    execv(argv[0], argv.data());
    // A failed execv shows up only as exit code 127 from Wait. _exit skips the exit handlers and
    // stdio buffers copied from the parent.
    _exit(127);
  }
  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  if (options.captureOutput) {
    // While the parent held a write end, the pipe would never reach end of file.
    close(pipeFds[1]);
    impl->output = pipeFds[0];
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl_->exitCode) {
    impl_->Drain(0);
    int status = 0;
    const pid_t done = waitpid(impl_->pid, &status, WNOHANG);
    if (done == impl_->pid) {
      // Exit code 3 stays 3; death by SIGKILL (9) gives 128 + 9 = 137.
      impl_->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    impl_->Drain(10);
    // Without an open pipe Drain returns at once, and the loop would spin.
    if (impl_->output < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Fetches what the child wrote just before it ended.
  impl_->Drain(100);
  return impl_->exitCode;
}

unsigned long ChildProcess::Id() const { return static_cast<unsigned long>(impl_->pid); }

void ChildProcess::Kill() {
  if (!impl_->exitCode) kill(impl_->pid, SIGKILL);
}

std::string ChildProcess::Output() {
  impl_->Drain(0);
  return impl_->collected;
}

}  // namespace qj::test
