#include "platform/instance_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace qj {
namespace {

// The abstract address of the name: first byte zero, then the name (no
// terminator needed); false when the name cannot be one.
bool AbstractAddress(const std::string& name, sockaddr_un& addr, socklen_t& len) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  const std::size_t maxName = sizeof(addr.sun_path) - 1;
  if (name.empty() || name.size() > maxName) return false;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

// The socket bound to the name, or -1 with errno (EADDRINUSE: held).
int BindAbstract(const std::string& name) {
  sockaddr_un addr;
  socklen_t len = 0;
  if (!AbstractAddress(name, addr, len)) {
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

// At most max bytes of a file of /proc, read without waiting; the kernel
// hands such a file out a page or so per read.
std::string ReadSmall(const std::string& path, std::size_t max) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string text(max, '\0');
  std::size_t got = 0;
  while (got < max) {
    const ssize_t n = read(fd, text.data() + got, max - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  text.resize(got);
  return text;
}

struct Holder {
  pid_t pid = 0;
  bool uidKnown = false;
  uid_t uid = 0;
};

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// "process 4711 (dlqj417) of user alice", "a process of user alice", or empty.
std::string Describe(Holder holder) {
  if (holder.pid > 0 && !holder.uidKnown) {
    struct stat st {};
    if (stat(("/proc/" + std::to_string(holder.pid)).c_str(), &st) != 0) return {};  // ended since
    holder.uid = st.st_uid;
    holder.uidKnown = true;
  }
  if (!holder.uidKnown) return {};
  if (holder.pid <= 0) return "a process of user " + UserName(holder.uid);
  std::string name = ReadSmall("/proc/" + std::to_string(holder.pid) + "/comm", 64);
  while (!name.empty() && name.back() == '\n') name.pop_back();
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  }
  return "process " + std::to_string(holder.pid) + (name.empty() ? "" : " (" + name + ")") + " of user " +
         UserName(holder.uid);
}

// The inodes of the sockets bound to the abstract name in this network
// namespace, from /proc/net/unix ("... Inode Path", the path "@name").
std::set<unsigned long> AbstractSocketInodes(const std::string& name) {
  std::set<unsigned long> inodes;
  const std::string table = ReadSmall("/proc/net/unix", 4u << 20);
  for (std::size_t pos = 0; pos < table.size();) {
    std::size_t end = table.find('\n', pos);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(pos, end - pos);
    pos = end + 1;
    // Seven fields, then the path after one blank.
    std::size_t at = 0;
    std::string inode;
    bool ok = true;
    for (int field = 0; field < 7 && ok; ++field) {
      while (at < line.size() && line[at] == ' ') ++at;
      const std::size_t start = at;
      while (at < line.size() && line[at] != ' ') ++at;
      ok = at > start;
      if (field == 6) inode = line.substr(start, at - start);
    }
    if (!ok || at >= line.size()) continue;
    if (line.compare(at + 1, std::string::npos, "@" + name) != 0) continue;
    char* stop = nullptr;
    const unsigned long value = std::strtoul(inode.c_str(), &stop, 10);
    if (stop != nullptr && *stop == '\0' && value != 0) inodes.insert(value);
  }
  return inodes;
}

// The process with a descriptor of one of the sockets, among those whose
// descriptors this process may see (all of them for root).
pid_t ProcessWithSocket(const std::set<unsigned long>& inodes) {
  if (inodes.empty()) return 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  pid_t found = 0;
  while (found == 0) {
    const dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    char* stop = nullptr;
    const long pid = std::strtol(entry->d_name, &stop, 10);
    if (pid <= 0 || *stop != '\0' || pid == getpid()) continue;
    const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    while (const dirent* fd = readdir(fds)) {
      char target[64];
      const ssize_t n = readlinkat(dirfd(fds), fd->d_name, target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      unsigned long inode = 0;
      if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0) {
        found = static_cast<pid_t>(pid);
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

// Who holds the abstract name: the kernel says so for a holder that listens
// (this program's guard does); otherwise the process that has the bound
// socket open, where this process may look.
Holder AbstractHolder(const std::string& name) {
  Holder holder;
  sockaddr_un addr;
  socklen_t len = 0;
  if (!AbstractAddress(name, addr, len)) return holder;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      ucred cred{};
      socklen_t size = sizeof cred;
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.pid > 0) {
        holder.pid = cred.pid;
        holder.uid = cred.uid;
        holder.uidKnown = true;
      }
    }
    close(fd);
  }
  if (holder.pid == 0) holder.pid = ProcessWithSocket(AbstractSocketInodes(name));
  return holder;
}

// Whether the process runs this same program: the same file, or a file of
// the same bytes (a copy elsewhere).
bool RunsThisProgram(pid_t pid) {
  const int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  const int other = open(("/proc/" + std::to_string(pid) + "/exe").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  bool same = false;
  struct stat a {};
  struct stat b {};
  if (self >= 0 && other >= 0 && fstat(self, &a) == 0 && fstat(other, &b) == 0 && S_ISREG(a.st_mode) &&
      S_ISREG(b.st_mode)) {
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
      same = true;
    } else if (a.st_size == b.st_size && a.st_size <= (off_t{256} << 20)) {
      std::vector<char> x(1u << 16);
      std::vector<char> y(1u << 16);
      same = true;
      for (off_t at = 0; same && at < a.st_size;) {
        const ssize_t n = pread(self, x.data(), x.size(), at);
        const ssize_t m = pread(other, y.data(), y.size(), at);
        same = n > 0 && n == m && std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) == 0;
        at += n > 0 ? n : 0;
      }
    }
  }
  if (self >= 0) close(self);
  if (other >= 0) close(other);
  return same;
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
  if (!AbstractAddress(name, addr, len)) return nullptr;
  GuardReport ignored;
  GuardReport& said = report != nullptr ? *report : ignored;

  AdminLock lock = TakeAdminLock(adminFolder, LockFileName(name));
  if (lock.state == AdminLock::State::kBusy) {
    if (lock.holderPid > 0 && (kill(lock.holderPid, 0) == 0 || errno == EPERM)) {
      said.holder = Describe(Holder{lock.holderPid});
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
    const Holder holder = AbstractHolder(name);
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
