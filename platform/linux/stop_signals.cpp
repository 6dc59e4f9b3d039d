#include "platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace qj {

const int StopSignals::kInterrupt = SIGINT;
const int StopSignals::kTerminate = SIGTERM;
const int StopSignals::kHangUp = SIGHUP;
const int StopSignals::kTerminalStop = SIGTSTP;

namespace {

// Every signal whose default action ends the process, and the terminal's
// stop. Left alone: SIGKILL and SIGSTOP, which cannot be caught; the faults
// the processor raises for the thread's own instruction (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE), after which the thread cannot go on; SIGTRAP (a
// breakpoint or a single step, a debugger's) and SIGSYS (a system call that
// the kernel's filter refused), which the kernel raises for the thread's own
// instruction too; SIGABRT, which the process raises on itself when it
// cannot go on; SIGXFSZ, which main ignores, so that a write past the file
// size limit fails as a lost line; SIGPIPE, ignored the same way; SIGTTIN
// and SIGTTOU, which stop the process, not end it, and which a read or write
// on the terminal raises again at once if they are caught.
std::vector<int> CaughtSignals() {
  std::vector<int> caught = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGTERM,
                             SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL,   SIGPWR,  SIGTSTP};
#ifdef SIGSTKFLT
  caught.push_back(SIGSTKFLT);
#endif
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) caught.push_back(rt);
  return caught;
}

// The write end of the watcher's pipe, for the handler; -1 while none.
std::atomic<int> signalPipe{-1};

void OnSignal(int signal) {
  const int saved = errno;
  const int fd = signalPipe.load();
  if (fd >= 0) {
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe drops the signal: a hundred unread requests say enough.
    [[maybe_unused]] const ssize_t n = write(fd, &number, 1);
  }
  errno = saved;
}

}  // namespace

struct StopSignals::Watcher {
  std::function<void(int)> onSignal;
  int readEnd = -1;
  int writeEnd = -1;
  std::vector<int> caught = CaughtSignals();
  std::vector<struct sigaction> previous = std::vector<struct sigaction>(caught.size());
  std::thread thread;

  void Run() {
    // The thread keeps its own signals blocked, so that the handler runs on
    // the threads that do the work and is never needed to wake this one.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      unsigned char number = 0;
      const ssize_t n = read(readEnd, &number, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || number == 0) return;  // the pipe closed, or the end byte
      onSignal(number);
    }
  }
};

StopSignals::StopSignals(std::function<void(int signal)> onSignal) : watcher_(std::make_unique<Watcher>()) {
  watcher_->onSignal = std::move(onSignal);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  watcher_->readEnd = ends[0];
  watcher_->writeEnd = ends[1];
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  signalPipe.store(ends[1]);
  try {
    watcher_->thread = std::thread([w = watcher_.get()] { w->Run(); });
  } catch (...) {
    // Without a thread the signals keep their default handling.
    signalPipe.store(-1);
    return;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < watcher_->caught.size(); ++i) {
    sigaction(watcher_->caught[i], &action, &watcher_->previous[i]);
  }
}

StopSignals::~StopSignals() {
  if (watcher_->thread.joinable()) {
    for (std::size_t i = 0; i < watcher_->caught.size(); ++i) {
      sigaction(watcher_->caught[i], &watcher_->previous[i], nullptr);
    }
    signalPipe.store(-1);
    const unsigned char end = 0;
    while (write(watcher_->writeEnd, &end, 1) < 0 && errno == EINTR) {
    }
    watcher_->thread.join();
  }
  if (watcher_->readEnd >= 0) close(watcher_->readEnd);
  if (watcher_->writeEnd >= 0) close(watcher_->writeEnd);
}

void StopSignals::StopProcessNow() { raise(SIGSTOP); }

std::string StopSignals::Name(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  }
  const char* abbreviation = sigabbrev_np(signal);
  if (abbreviation == nullptr) return "signal " + std::to_string(signal);
  return std::string("SIG") + abbreviation;
}

}  // namespace qj
