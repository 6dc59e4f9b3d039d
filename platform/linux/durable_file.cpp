/*
 * Appends to, syncs, measures, reads, lists, renames and removes files by path with plain POSIX
 * calls; no descriptor outlives the call that opened it. The functions for the log's own files
 * refuse symbolic links and files with a second name, while AppendToFile, SyncFileToDisk,
 * FileSizeOf and ReadFileStart follow links. Both appends run through Append, which opens, writes,
 * syncs on request and cuts a failed write back off. They differ in the folder entry of a new
 * file: AppendToFile syncs it itself, AppendToOwnFile leaves that to its caller.
 */
#include "platform/durable_file.h"
#include "platform/linux/fd_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qj {
namespace {

// Opens path for appending without waiting: a FIFO in the file's place would
// make a plain open wait for a reader. Only a regular file or a character
// device is kept; for one of the log's own files (ownFile) only one reached
// without following a link and with a single name.
int OpenForAppend(const std::string& path, bool& created, bool ownFile) {
  created = false;
  if (path.empty()) return -1;
  const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | (ownFile ? O_NOFOLLOW : 0);
  int fd = open(path.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    // O_EXCL keeps created truthful: it is set only if this call made the file. If another process
    // makes it between the two opens, this one fails with EEXIST and the third open takes that
    // file with created false.
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), flags);
  }
  if (fd < 0) return -1;
  struct stat st {};
  const int status = fcntl(fd, F_GETFL);
  // O_NONBLOCK was needed for the open alone. Left on, a busy terminal would answer a write with
  // EAGAIN, which WriteAll takes for a failure.
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) || (ownFile && st.st_nlink != 1) ||
      status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    created = false;
    return -1;
  }
  return fd;
}

// Opens one of the log's own files for reading: a regular file with a single
// name, reached without following a link.
int OpenOwnForReading(const std::string& path, struct stat& st) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the type check below then turns away.
  // The caller gets st filled in and takes the file's size from it.
  const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    close(fd);
    return -1;
  }
  return fd;
}

// "logs/a.log" gives "logs", "/a.log" gives "/" and "a.log" gives ".", so the result can always be
// opened as a folder name and is never empty.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

namespace {

AppendResult Append(const std::string& path, std::string_view bytes, bool sync, bool ownFile, bool& created) {
  const int fd = OpenForAppend(path, created, ownFile);
  if (fd < 0) return AppendResult::kNotOpened;
  struct stat before {};
  // The size before the write is where a failed append is cut back to: if 30 of 50 bytes reach a
  // file of 100, it returns to 100. A character device has no such length and is neither synced
  // nor cut.
  const bool regular = fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
  bool written = WriteAll(fd, bytes);
  // fdatasync also brings the grown size to disk, without which the new bytes could not be read
  // back. A failed sync counts as a failed write, so the bytes are cut off again.
  if (written && sync && regular) written = fdatasync(fd) == 0;
  if (!written && regular) {
    // Whatever part went out is taken back: the next line must not be
    // glued to a piece of this one.
    [[maybe_unused]] const int cut = ftruncate(fd, before.st_size);
  }
  close(fd);
  return written ? AppendResult::kWritten : AppendResult::kNotWritten;
}

}  // namespace

AppendResult AppendToFile(const std::string& path, std::string_view bytes, bool sync) {
  bool created = false;
  const AppendResult result = Append(path, bytes, sync, false, created);
  // A new file is durable only once its folder's entry is too.
  if (result == AppendResult::kWritten && sync && created) SyncFolderOf(path);
  return result;
}

// Even with sync set, the folder is not synced here. When created comes back true, the caller has
// to call SyncFolderOf before the new file's name is durable.
AppendResult AppendToOwnFile(const std::string& path, std::string_view bytes, bool sync, bool& created) {
  return Append(path, bytes, sync, true, created);
}

// fsync on the folder itself makes new and renamed entries in it durable; syncing a file does not
// promise that for its name.
bool SyncFolderOf(const std::string& path) {
  const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

bool SyncOwnFileToDisk(const std::string& path) {
  if (path.empty()) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // A character device counts as success with nothing to sync. For a regular file, fsync also
  // covers data written earlier through descriptors since closed.
  const bool ok = fstat(fd, &st) == 0 && st.st_nlink == 1 && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) &&
                  (!S_ISREG(st.st_mode) || fsync(fd) == 0);
  close(fd);
  return ok;
}

EntryKind EntryAt(const std::string& path) {
  struct stat st {};
  if (path.empty()) return EntryKind::kOther;
  // Only ENOENT means that the name is free. Other failures, such as a folder that may not be
  // searched, give kOther, so an unknown state is not taken for an absent file.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? EntryKind::kNone : EntryKind::kOther;
  return S_ISREG(st.st_mode) && st.st_nlink == 1 ? EntryKind::kSingleNamedFile : EntryKind::kOther;
}

std::optional<std::uint64_t> OwnFileSize(const std::string& path) {
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::string> ReadOwnFile(const std::string& path, std::uint64_t offset, std::size_t limit) {
  struct stat st {};
  const int fd = OpenOwnForReading(path, st);
  if (fd < 0) return std::nullopt;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // With a size of 100, offset 80 and limit 50 read 20 bytes. An offset at or past the end gives
  // an empty string, not nullopt, and the test keeps the unsigned subtraction from wrapping.
  std::optional<std::string> data =
      ReadAt(fd, offset, static_cast<std::size_t>(offset >= size ? 0 : std::min<std::uint64_t>(size - offset, limit)));
  close(fd);
  return data;
}

bool SyncFileToDisk(const std::string& path) {
  if (path.empty()) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || fsync(fd) == 0);
  close(fd);
  return ok;
}

std::optional<std::uint64_t> FileSizeOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::string> ReadFileStart(const std::string& path, std::size_t limit) {
  const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  // The buffer is bounded by the reported size as well as by limit, so a file that reports size 0,
  // as many in /proc do, yields an empty string.
  std::optional<std::string> data = ReadAt(fd, 0, std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit));
  close(fd);
  return data;
}

bool RemoveFile(const std::string& path) { return !path.empty() && unlink(path.c_str()) == 0; }

// An existing file at the target is replaced in one step. A rename across file systems fails,
// since nothing is copied.
bool RenameFile(const std::string& from, const std::string& to) {
  return !from.empty() && !to.empty() && rename(from.c_str(), to.c_str()) == 0;
}

std::vector<std::string> FilesInFolder(const std::string& folder, std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, the same answer as a folder without
  // matches.
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    // The length test keeps prefix and suffix from sharing characters: with "ab" and "bc", the
    // name "abc" matches both but is too short (3 < 4).
    if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) {
      names.emplace_back(name);
    }
  }
  closedir(dir);
  // readdir promises no order. The sort goes by bytes, so "a10" comes before "a2".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qj
