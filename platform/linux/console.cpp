#include "platform/console.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace qj {
namespace {

StreamWrite WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // EPIPE: the pipe's reader has ended (SIGPIPE is ignored, see
      // IgnoreBrokenPipeSignal); EBADF: the process was started without
      // the stream. Anything else (a full disk, a terminal that refuses a
      // background job) loses this text only.
      return errno == EPIPE || errno == EBADF ? StreamWrite::kReaderGone : StreamWrite::kFailed;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return StreamWrite::kWritten;
}

}  // namespace

StandardStreamWrites ProcessStreamWrites() {
  return {[](std::string_view text) { return WriteAll(STDOUT_FILENO, text); },
          [](std::string_view text) { return WriteAll(STDERR_FILENO, text); }};
}

bool StandardConsole::ErrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int StandardConsole::ErrColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void PrepareThreadForErrWrites() {
  // A background job that writes to a terminal set to "tostop" is stopped by
  // SIGTTOU, the whole process with it, in the middle of a printer's update.
  // With the signal blocked in this thread, such a write fails with EIO.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

}  // namespace qj
