#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qjemu {

// Whether the command gets a network namespace of its own. The updater's
// single-instance guard is an abstract Unix socket, which is machine-wide
// within one network namespace: commands that run side by side (parallel
// test cases) would see each other as a second instance.
enum class NetNamespace : std::uint8_t {
  kAuto,      // a private namespace when the system allows one, else the shared one
  kRequired,  // a private namespace or no run at all
  kShared,    // the caller's namespace
};

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH when it has no '/'
  // Variables set for the command (name, value), on top of this process's.
  std::vector<std::pair<std::string, std::string>> environment;
  NetNamespace netns = NetNamespace::kAuto;
  // Seconds after which the command and everything it started is killed; 0:
  // no limit.
  std::uint32_t timeoutSeconds = 0;
  // Told the command's process id once it has been started, and told each
  // time the command stops (SIGSTOP, SIGTSTP); both on the waiting thread.
  std::function<void(int pid)> started;
  std::function<void()> stopped;
};

struct ChildOutcome {
  // The command's exit code, 128 + the signal when a signal ended it, 124
  // when the time limit ended it, 127 when it could not be started.
  int exitCode = 127;
  bool timedOut = false;
  bool privateNetns = false;  // ran in a network namespace of its own
  std::string error;          // why it could not be started
};

// Runs the command in a process group of its own and waits for it. A
// private network namespace is made in the child before exec: directly when
// the process may (root), otherwise inside a new user namespace that maps
// the caller's own user and group. The command starts with SIGINT, SIGTERM
// and SIGPIPE at their default actions, whatever this process ignores;
// SIGINT and SIGTERM sent to this process are passed on to it. When the
// command ends, whatever it left running in its group is ended too.
ChildOutcome RunChild(const ChildOptions& options);

}  // namespace qjemu
