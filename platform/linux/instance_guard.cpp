#include "platform/instance_guard.h"
#include "platform/linux/guard_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace qj {
namespace {

// The socket bound to the name, or -1 with errno (EADDRINUSE: held).
int BindAbstract(const std::string& name) {
  sockaddr_un addr;
  socklen_t len = 0;
  if (!AbstractGuardAddress(name, addr, len)) {
    errno = EINVAL;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  // Listening lets a refused copy ask the kernel who holds the name
  // (SO_PEERCRED). No connection is ever accepted; failing to listen only
  // leaves that question unanswered.
  (void)listen(fd, SOMAXCONN);
  return fd;
}

// The lock file's name: the guard's name with every byte outside
// [A-Za-z0-9._-] as %XX, then the network namespace it guards.
std::string LockFileName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string file;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      file += ch;
    } else {
      file += '%';
      file += kHex[c >> 4];
      file += kHex[c & 15];
    }
  }
  struct stat ns {};
  if (stat("/proc/self/ns/net", &ns) == 0) file += ".net" + std::to_string(ns.st_ino);
  return file + ".lock";
}

struct AdminLock {
  enum class State { kHeld, kBusy, kUnusable } state = State::kUnusable;
  int fd = -1;
  std::string path;
  std::string why;      // kUnusable: the reason
  pid_t holderPid = 0;  // kBusy: as the holder wrote it
};

std::string Errno(int error) { return std::strerror(error); }

// Takes the lock file in folder. The folder must be root's and writable by
// root alone: then nobody else can put anything there. A lock file that is
// no regular file of root's with one name and no access for others is not
// one this program made (a link, a file others could open and lock): it is
// removed and made anew.
AdminLock TakeAdminLock(const std::string& folder, const std::string& file) {
  AdminLock lock;
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    lock.why = "cannot create " + folder + ": " + Errno(errno);
    return lock;
  }
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    lock.why = folder + (errno == ENOTDIR || errno == ELOOP ? " is not a folder" : ": " + Errno(errno));
    return lock;
  }
  struct stat st {};
  if (fstat(dir, &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0) {
    lock.why = folder + " is not root's alone";
    close(dir);
    return lock;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = openat(dir, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    struct stat fileStat {};
    if (fd < 0 || fstat(fd, &fileStat) != 0 || !S_ISREG(fileStat.st_mode) || fileStat.st_uid != 0 ||
        fileStat.st_nlink != 1 || (fileStat.st_mode & 077) != 0) {
      const int error = errno;
      if (fd >= 0) close(fd);
      if (unlinkat(dir, file.c_str(), 0) != 0 && errno != ENOENT) {
        lock.why = folder + "/" + file + " cannot be replaced: " + Errno(errno);
        break;
      }
      lock.why = folder + "/" + file + ": " + (fd < 0 ? Errno(error) : "not a lock file of root's");
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        char text[32] = {};
        const ssize_t n = pread(fd, text, sizeof text - 1, 0);
        if (n > 0) lock.holderPid = static_cast<pid_t>(std::strtol(text, nullptr, 10));
        lock.state = AdminLock::State::kBusy;
      } else {
        lock.why = folder + "/" + file + " cannot be locked: " + Errno(errno);
      }
      close(fd);
      break;
    }
    // The run that held it may have removed it just before it let go: the
    // lock must be on the file that the name stands for now.
    struct stat named {};
    if (fstatat(dir, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != fileStat.st_ino ||
        named.st_dev != fileStat.st_dev) {
      close(fd);
      lock.why = folder + "/" + file + " kept changing";
      continue;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      // Only the holder's name is lost to a refused copy.
    }
    lock.state = AdminLock::State::kHeld;
    lock.fd = fd;
    lock.path = folder + "/" + file;
    lock.why.clear();
    break;
  }
  close(dir);
  return lock;
}

void ReleaseLock(int fd, const std::string& path) {
  if (fd < 0) return;
  // Removed while still locked, so that none is left behind; a run that
  // opened it meanwhile sees that the name no longer stands for it.
  unlink(path.c_str());
  close(fd);
}

}  // namespace

std::unique_ptr<InstanceGuard> InstanceGuard::Acquire(const std::string& name, GuardReport* report) {
  if (geteuid() == 0) return AcquireAsAdministrator(name, kAdminFolder, report);
  const int fd = BindAbstract(name);
  if (fd >= 0) return std::unique_ptr<InstanceGuard>(new InstanceGuard(fd, -1));
  if (errno == EADDRINUSE && report != nullptr) report->holder = Describe(AbstractHolder(name));
  return nullptr;
}

std::unique_ptr<InstanceGuard> InstanceGuard::AcquireAsAdministrator(const std::string& name,
                                                                     const std::string& adminFolder,
                                                                     GuardReport* report) {
  sockaddr_un addr;
  socklen_t len = 0;
  if (!AbstractGuardAddress(name, addr, len)) return nullptr;
  GuardReport ignored;
  GuardReport& said = report != nullptr ? *report : ignored;

  AdminLock lock = TakeAdminLock(adminFolder, LockFileName(name));
  if (lock.state == AdminLock::State::kBusy) {
    if (lock.holderPid > 0 && (kill(lock.holderPid, 0) == 0 || errno == EPERM)) {
      said.holder = Describe(GuardHolder{lock.holderPid});
    }
    return nullptr;
  }
  if (lock.state == AdminLock::State::kUnusable) {
    said.notes.push_back("the administrators' lock cannot be used (" + lock.why +
                         "): the guard is the name alone, which any user can take first");
  }

  const int fd = BindAbstract(name);
  if (fd >= 0) return std::unique_ptr<InstanceGuard>(new InstanceGuard(fd, lock.fd, lock.path));
  const int bindError = errno;
  if (lock.fd < 0) {
    if (bindError == EADDRINUSE) said.holder = Describe(AbstractHolder(name));
    return nullptr;
  }
  if (bindError == EADDRINUSE) {
    const GuardHolder holder = AbstractHolder(name);
    // A copy of this program run by an ordinary user drives the printers
    // too: the two must not run side by side.
    if (holder.pid > 0 && RunsThisProgram(holder.pid)) {
      said.holder = Describe(holder);
      ReleaseLock(lock.fd, lock.path);
      return nullptr;
    }
    const std::string who = Describe(holder);
    said.notes.push_back("the guard's name \"" + name + "\" is held by " +
                         (who.empty() ? std::string("a process that cannot be told") : who) +
                         ", which is not this program: the run goes on under the administrators' lock");
  }
  return std::unique_ptr<InstanceGuard>(new InstanceGuard(-1, lock.fd, lock.path));
}

InstanceGuard::~InstanceGuard() {
  ReleaseLock(static_cast<int>(held_[1]), lockPath_);
  if (held_[0] >= 0) close(static_cast<int>(held_[0]));
}

}  // namespace qj
