#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qj::test {

// Another program started by a test, the same way on Linux and on Windows.
struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // Variables set for the program, on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> environment{};
  std::string workingDirectory{};  // empty: this process's
  // Collect what the program writes to its standard output and error.
  bool captureOutput = false;
};

class ChildProcess {
 public:
  // The running program, or null when it could not be started.
  static std::unique_ptr<ChildProcess> Start(const ProcessOptions& options);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the program if it still runs.
  ~ChildProcess();

  // The exit code once the program has ended, or nullopt when it still runs
  // after timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Ends the program at once, without letting it clean up.
  void Kill();
  // Standard output and error so far (captureOutput only); complete once
  // Wait has returned an exit code.
  std::string Output();
  // The system's number for the running program.
  unsigned long Id() const;

 private:
  struct Impl;
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct ProcessResult {
  std::optional<int> exitCode;  // nullopt: not started, or killed at the time limit
  std::string output;
};

// Starts the program, waits for it at most timeout (then kills it) and
// returns its exit code and, with captureOutput, its output.
ProcessResult RunProcess(const ProcessOptions& options,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace qj::test
