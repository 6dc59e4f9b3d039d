/*
 * Finds the process that holds an abstract Unix socket name and puts it into words. AbstractHolder
 * first connects to the name and asks the kernel for the peer's credentials; if that yields no
 * process, it takes the socket's inode from /proc/net/unix and looks for it among the open
 * descriptors in /proc. Describe turns the result into text, and RunsThisProgram compares
 * executables. What cannot be found out shows as a zero pid, an empty string or false, not as an
 * error, and a process may end between two of these steps.
 */
#include "platform/linux/guard_holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/outside_text.h"

namespace qj {
namespace {

// At most max bytes of a file of /proc, read without waiting; the kernel
// hands such a file out a page or so per read.
std::string ReadSmall(const std::string& path, std::size_t max) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string text(max, '\0');
  std::size_t got = 0;
  // A short read does not mean the end, so reading goes on until read returns 0 or the buffer is
  // full. An error midway keeps what came before it.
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


std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  // The strings of the entry lie in this buffer, so the name is copied into the result before the
  // buffer goes. An unknown user, or an entry too long for it, is shown by number.
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// The inodes of the sockets bound to the abstract name in this network
// namespace, from /proc/net/unix ("... Inode Path", the path "@name").
std::set<unsigned long> AbstractSocketInodes(const std::string& name) {
  std::set<unsigned long> inodes;
  // The table is read up to 4 MiB (4 << 20 = 4194304 bytes); sockets listed beyond that are not
  // found.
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
    // An unbound socket's line ends after the inode and has no path to compare.
    if (!ok || at >= line.size()) continue;
    // The whole rest of the line is compared, so a name that contains blanks still matches.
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
    // Entries that are not plain numbers, such as "self", are no processes. This process is passed
    // over so that it does not name itself as the holder.
    if (pid <= 0 || *stop != '\0' || pid == getpid()) continue;
    const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    // The descriptors of other users' processes are usually closed to an ordinary user. A result
    // of 0 therefore means that no holder was visible, not that there is none.
    if (fds == nullptr) continue;
    while (const dirent* fd = readdir(fds)) {
      char target[64];
      const ssize_t n = readlinkat(dirfd(fds), fd->d_name, target, sizeof target - 1);
      if (n <= 0) continue;
      // readlinkat writes no terminator, which is why it was given one byte less than the buffer.
      // A link reading "socket:[48213]" then yields inode 48213.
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

}  // namespace

bool AbstractGuardAddress(const std::string& name, sockaddr_un& addr, socklen_t& len) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  const std::size_t maxName = sizeof(addr.sun_path) - 1;
  if (name.empty() || name.size() > maxName) return false;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  // In an abstract address every byte within len belongs to the name, so len must stop right after
  // it: for "abc" that is the offset of sun_path + 1 + 3. Passing the full structure size would
  // bind or look up a different name, padded with zeros.
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}


std::string Describe(GuardHolder holder) {
  // holder is a copy, so the uid found here does not reach the caller. It is the owner of the
  // process's folder in /proc.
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
  // A process can set its own comm to nearly any bytes, so the name goes through ReplaceControls
  // before it joins the message.
  name = ReplaceControls(name, '?', true);
  return "process " + std::to_string(holder.pid) + (name.empty() ? "" : " (" + name + ")") + " of user " +
         UserName(holder.uid);
}

GuardHolder AbstractHolder(const std::string& name) {
  GuardHolder holder;
  sockaddr_un addr;
  socklen_t len = 0;
  if (!AbstractGuardAddress(name, addr, len)) return holder;
  // Without SOCK_NONBLOCK, connect would wait while the holder's queue of unaccepted connections
  // is full.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      ucred cred{};
      socklen_t size = sizeof cred;
      // The kernel reports the process as it was when it called listen. A pid of 0 stands for one
      // outside this pid namespace and is not used.
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.pid > 0) {
        holder.pid = cred.pid;
        holder.uid = cred.uid;
        holder.uidKnown = true;
      }
    }
    close(fd);
  }
  // The search gives a pid alone; uidKnown stays false and Describe looks the user up.
  if (holder.pid == 0) holder.pid = ProcessWithSocket(AbstractSocketInodes(name));
  return holder;
}

bool RunsThisProgram(pid_t pid) {
  const int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  // Opening the exe link reaches the running file itself, even if its path has since been deleted
  // or replaced. Where the kernel refuses access, the answer is false.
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
        // A file of 150000 bytes is compared in pieces of 65536, 65536 and 18928. An error, an
        // early end or unequal counts make the files differ, which also ends the loop when nothing
        // more can be read.
        same = n > 0 && n == m && std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) == 0;
        at += n > 0 ? n : 0;
      }
    }
  }
  if (self >= 0) close(self);
  if (other >= 0) close(other);
  return same;
}

}  // namespace qj
