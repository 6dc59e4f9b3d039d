#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qj {

// While it exists, the signals whose default action would end the process
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the real-time
// signals, ...: every one but the processor's faults, SIGTRAP, SIGSYS,
// SIGABRT, SIGKILL, and SIGPIPE and SIGXFSZ, which main ignores) and the
// terminal's stop (SIGTSTP, Ctrl-Z) no longer end or stop it: each one is
// handed to onSignal, with its number, on a thread of the watcher's own
// (never inside the signal handler), in the order they came.
// What to do with them is the caller's. On Windows, which has no such
// signals, it does nothing: the end of the session reaches the main window.
class StopSignals {
 public:
  explicit StopSignals(std::function<void(int signal)> onSignal);
  // Gives the signals their earlier handling back and ends the thread.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal numbers, for the caller's decisions (0 where the platform
  // has no such signal).
  static const int kInterrupt;
  static const int kTerminate;
  static const int kHangUp;
  static const int kTerminalStop;

  // Stops the whole process as the terminal's stop would (SIGSTOP), until it
  // is continued; nothing on Windows.
  static void StopProcessNow();

  // The signal's name as the operator knows it ("SIGQUIT", "SIGRTMIN+3");
  // empty on Windows.
  static std::string Name(int signal);

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace qj
