/*
 * Writes a finished text to a path, or opens a file for writing line by line, with the method
 * chosen by what already lies there. WriteOutputFile replaces a regular or absent file through a
 * synced temporary file and a rename, writes straight to a character device or FIFO within a time
 * bound, and refuses the rest. Its failures come back as a phrase about "it", and nullopt means
 * success. OpenLineFile writes in place instead and returns a function that keeps the descriptor
 * open. Both writers that open an existing path check its type again on the descriptor, as the
 * path may change after the first look.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "platform/durable_file.h"
#include "platform/formatted_text.h"
#include "platform/linux/fd_io.h"

namespace qj {
namespace {

// A name beside path that no other process picks: this process's id and 64
// random bits. The file is created with O_EXCL, so that a name taken after
// all (or planted as a link) is never opened.
std::string TemporaryName(const std::string& path) {
  // Each call of device gives 32 bits, one for each half. For "out.txt" and process 4711 the name
  // is "out.txt.partial-4711-" and 16 hex digits, in the same folder because rename cannot cross
  // file systems.
  std::random_device device;
  const std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return path + FormatText(".partial-%ld-%016llx", static_cast<long>(getpid()), static_cast<unsigned long long>(bits));
}

// The file at path is a new one afterwards: it has the default mode less the umask, not the old
// file's mode or owner, and another hard link to the old file keeps the old text.
std::optional<std::string> ReplaceRegular(const std::string& path, std::string_view text) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = TemporaryName(path);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    // Only a taken name is worth another try; a missing folder or permission would fail the same
    // way each time.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return "it cannot be created there (no such folder, or no permission)";
  // The sync has to come before the rename. Otherwise a crash could leave the final name on a file
  // whose text never reached the disk.
  const bool written = WriteAll(fd, text) && fsync(fd) == 0;
  close(fd);
  if (!written) {
    unlink(temporary.c_str());
    return "it could not be written whole (a full disk?)";
  }
  // rename replaces the name at path: a link put there meanwhile is replaced,
  // never followed.
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return "it could not be put in place of the file there";
  }
  // The result is not used: the text is already in place, and a failed sync leaves only the
  // durability of the new name open.
  SyncFolderOf(path);
  return std::nullopt;
}

// Writes all of text to fd, opened with O_NONBLOCK, waiting for room at most
// until bound has passed in all.
std::optional<std::string> WriteWithin(int fd, std::string_view text, std::chrono::milliseconds bound) {
  // The bound covers the whole text, not each write, and the steady clock keeps a change of the
  // system time from stretching it.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLOUT, 0};
      // left is cut to whole milliseconds, so 2.7 ms become 2 and the added 1 makes poll wait 3
      // instead of waking early. A poll ended by a signal returns -1 and leads back to write with
      // a newly computed rest.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count()) + 1) == 0) {
        return "it took nothing for " + std::to_string(bound.count()) + " ms (nobody reads it?)";
      }
      continue;
    }
    // EPIPE arrives here only while SIGPIPE is ignored or blocked; by default the signal would end
    // the process first.
    if (n < 0 && errno == EPIPE) return "nobody reads it any more";
    return std::string("it takes nothing (") + (n < 0 ? std::strerror(errno) : "no room") + ")";
  }
  return std::nullopt;
}

std::optional<std::string> WriteStraight(const std::string& path, std::string_view text,
                                         std::chrono::milliseconds bound) {
  // O_NONBLOCK makes a FIFO without a reader fail with ENXIO instead of waiting for one. O_NOCTTY
  // keeps a terminal from becoming the controlling one, and without O_CREAT a name that has
  // vanished is not made anew.
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENXIO) return "it is a FIFO that nobody reads";
    return std::string("it cannot be opened (") + std::strerror(errno) + ")";
  }
  struct stat st {};
  std::optional<std::string> failure;
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    failure = "it was replaced while it was opened";
  } else {
    failure = WriteWithin(fd, text, bound);
  }
  close(fd);
  return failure;
}

}  // namespace

// The path is compared as spelled, so "/dev//stdout" is not recognised. On Linux the /dev and
// /proc names here are symbolic links, which WriteOutputFile refuses, so a caller has to ask this
// first.
bool NamesStandardOutput(const std::string& path) {
  return path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

std::optional<std::string> WriteOutputFile(const std::string& path, std::string_view text,
                                           std::chrono::milliseconds bound) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    // ENOENT also covers a missing folder; creating the temporary file then fails and gives the
    // reason.
    if (errno == ENOENT) return ReplaceRegular(path, text);
    if (errno == ENOTDIR) return "it cannot be created there (no such folder, or no permission)";
    return std::string("it cannot be looked at (") + std::strerror(errno) + ")";
  }
  if (S_ISREG(st.st_mode)) return ReplaceRegular(path, text);
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link, which the report does not follow";
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return WriteStraight(path, text, bound);
  if (S_ISBLK(st.st_mode)) return "it is a disk (a block device)";
  return "it is a socket";
}

std::function<bool(std::string_view line)> OpenLineFile(const std::string& path, std::string& why) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      why = "it is a symbolic link, which is not followed";
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
      why = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file (a FIFO or a device?)";
      return nullptr;
    }
  }
  // O_TRUNC is left out so that a file turned away by the checks below keeps its content;
  // ftruncate empties it after they pass.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    why = errno == ELOOP ? "it is a symbolic link, which is not followed" : std::strerror(errno);
    return nullptr;
  }
  // What was opened is looked at again: the name may have changed since.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    why = !S_ISREG(st.st_mode) ? "it is not a regular file (a FIFO or a device?)"
                               : "the file has a second name elsewhere";
    close(fd);
    return nullptr;
  }
  if (ftruncate(fd, 0) != 0) {
    why = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  // std::function needs a copyable callable, so its copies share one File, and the descriptor is
  // closed when the last copy goes. Copying File itself is barred, since two owners would close
  // the same descriptor twice.
  struct File {
    int fd = -1;
    off_t size = 0;
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
      if (fd >= 0) close(fd);
    }
  };
  const auto file = std::make_shared<File>();
  file->fd = fd;
  return [file](std::string_view line) {
    // The line goes out in one write and must bring its own newline. After a failure the function
    // can be called again for the next line.
    const ssize_t n = write(file->fd, line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) {
      file->size += n;
      return true;
    }
    // A piece of the line went out (a full disk, a size limit): cut it off,
    // so the file ends with the last whole line.
    if (n > 0) {
      [[maybe_unused]] const int cut = ftruncate(file->fd, file->size);
      // Cutting the file does not move the write position. With 200 bytes kept and 30 of a failed
      // line written, the next line would start at 230 and leave 30 zero bytes before it.
      [[maybe_unused]] const off_t back = lseek(file->fd, file->size, SEEK_SET);
    }
    return false;
  };
}

}  // namespace qj
