#include "platform/unattended_process.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace qj {

void KeepSystemErrorBoxesAway() {}

void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The system call itself, not the C library's open: a library that
    // wraps open (a preloaded one) may open files of its own inside it,
    // which would take the numbers still to be filled. The lowest free
    // number is fd itself, since the ones below it are open.
    const int opened = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY));
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace qj
