/*
 * Appends to, syncs, measures, reads, renames and lists files by path; no handle stays open
 * between calls, so every call finds the file afresh. The plain functions open whatever the path
 * leads to, while AppendToOwnFile, SyncOwnFileToDisk, OwnFileSize and ReadOwnFile open the entry
 * itself through OpenOwn and refuse a disk file that IsOwnDiskFile rejects. Both appends note the
 * size first and cut a disk file back to it when the write or the flush fails. ReadUpTo and
 * WriteAll do the transfers for both families and go on after a short one.
 */
#include "platform/durable_file.h"

#include <algorithm>

#include "platform/windows/windows_api.h"

namespace qj {
namespace {

// Up to count bytes from the file's position on; fewer where it ends first,
// none on a read error.
std::optional<std::string> ReadUpTo(HANDLE file, std::size_t count) {
  std::string data(count, '\0');
  std::size_t have = 0;
  while (have < data.size()) {
    DWORD n = 0;
    // ReadFile counts in a DWORD, so a large request is split into pieces of at most 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - have, 1u << 30));
    if (!ReadFile(file, data.data() + have, chunk, &n, nullptr)) return std::nullopt;
    // Success with no bytes is the end of the file: it may have become shorter since the caller
    // took its size.
    if (n == 0) break;
    have += n;
  }
  data.resize(have);
  return data;
}

// Appending access only, so every write goes to the end of the file even
// when another process appends too; the sharing lets a reader hold the log
// open while it is rotated.
HANDLE OpenForAppend(const std::string& path) {
  if (path.empty()) return INVALID_HANDLE_VALUE;
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  // A pipe or another unknown type is refused; a character device such as NUL passes, and the
  // callers then skip the size and flush steps.
  const DWORD type = GetFileType(file);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// Cuts the file back to size: a write that failed halfway is taken back.
void CutBack(const std::string& path, LARGE_INTEGER size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // The end of the file is set at the current position, so the move must succeed first; otherwise
  // the file is left as it is.
  if (SetFilePointerEx(file, size, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  CloseHandle(file);
}

// True once every byte is out, at once for empty bytes. A write that succeeds with 0 bytes counts
// as a failure, since the loop would otherwise never end.
bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// One of the log's own files: a disk file that is not a reparse point (a
// symbolic link or junction) and has a single name.
bool IsOwnDiskFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
         info.nNumberOfLinks == 1;
}

// Opens path as it stands, a reparse point itself rather than what it
// points to.
HANDLE OpenOwn(const std::string& path, DWORD access, DWORD disposition) {
  if (path.empty()) return INVALID_HANDLE_VALUE;
  // Access 0 is enough to query type, attributes and size, and so works for callers that do not
  // touch the content.
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

// kNotOpened means that nothing was tried; kNotWritten that the size, the write or the flush
// failed. With sync, success is reported only after the flush, but a character device is never
// flushed.
AppendResult AppendToFile(const std::string& path, std::string_view bytes, bool sync) {
  HANDLE file = OpenForAppend(path);
  if (file == INVALID_HANDLE_VALUE) return AppendResult::kNotOpened;
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  LARGE_INTEGER before{};
  // The size must be taken before the first write, as it is the point to cut back to: with 100
  // bytes there and 20 of 50 new ones written, the file returns to 100.
  if (disk && !GetFileSizeEx(file, &before)) {
    CloseHandle(file);
    return AppendResult::kNotWritten;
  }
  bool written = WriteAll(file, bytes);
  if (written && sync && disk) written = FlushFileBuffers(file) != 0;
  CloseHandle(file);
  if (!written && disk) CutBack(path, before);
  return written ? AppendResult::kWritten : AppendResult::kNotWritten;
}

// The open creates a missing file, so syncing one leaves an empty file and returns true. A
// character device has nothing to flush and counts as synced.
bool SyncFileToDisk(const std::string& path) {
  HANDLE file = OpenForAppend(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileType(file) != FILE_TYPE_DISK || FlushFileBuffers(file) != 0;
  CloseHandle(file);
  return ok;
}

std::optional<std::uint64_t> FileSizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  // The size comes in two 32-bit halves: high 1 and low 5 give 4294967296 + 5 = 4294967301. The
  // cast must come before the shift, which would not fit in a DWORD.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// An empty file gives an empty string; nullopt is kept for a file that cannot be opened, measured
// or read, or is no disk file.
std::optional<std::string> ReadFileStart(const std::string& path, std::size_t limit) {
  if (path.empty()) return std::nullopt;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    return std::nullopt;
  }
  // The minimum is taken in 64 bits and only then narrowed: it is at most limit, so it fits a
  // size_t even where that has 32 bits. A 10000-byte file with limit 4096 gives 4096 bytes.
  std::optional<std::string> data =
      ReadUpTo(file, static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart), limit)));
  CloseHandle(file);
  return data;
}

bool RemoveFile(const std::string& path) { return !path.empty() && DeleteFileA(path.c_str()) != 0; }

// Replaces an existing file at to. Without MOVEFILE_COPY_ALLOWED a move to another volume fails
// instead of turning into a copy.
bool RenameFile(const std::string& from, const std::string& to) {
  return !from.empty() && !to.empty() && MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// Gives bare names without the folder, sorted by their bytes; an empty folder means the current
// one. A folder that cannot be searched gives an empty list, just like one without a match.
std::vector<std::string> FilesInFolder(const std::string& folder, std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> names;
  std::string pattern = folder.empty() ? std::string(".") : folder;
  if (pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string_view name = found.cFileName;
    // The length test keeps prefix and suffix from sharing characters: with "ab" and "bc", the
    // name "abc" has 3 characters where 4 are needed, and is left out.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && name.size() >= prefix.size() + suffix.size() &&
        name.starts_with(prefix) && name.ends_with(suffix)) {
      names.emplace_back(name);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

EntryKind EntryAt(const std::string& path) {
  if (path.empty()) return EntryKind::kOther;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only a missing file or folder counts as kNone. Any other error, such as denied access, gives
    // kOther, so that a caller does not take the name for free.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::kNone : EntryKind::kOther;
  }
  HANDLE file = OpenOwn(path, 0, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return EntryKind::kOther;
  const bool own = IsOwnDiskFile(file);
  CloseHandle(file);
  return own ? EntryKind::kSingleNamedFile : EntryKind::kOther;
}

// The counterpart of AppendToFile for the log's own files. created is true only if this call made
// the file, and it stays true when the write then fails, so the caller can meet kNotWritten with a
// new file.
AppendResult AppendToOwnFile(const std::string& path, std::string_view bytes, bool sync, bool& created) {
  created = false;
  HANDLE file = OpenOwn(path, FILE_APPEND_DATA, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return AppendResult::kNotOpened;
  // With OPEN_ALWAYS a successful open sets the last error to ERROR_ALREADY_EXISTS if the file was
  // there. It must be read before another API call can change it.
  created = GetLastError() != ERROR_ALREADY_EXISTS;
  const DWORD type = GetFileType(file);
  // The check comes before the first write, so a link, a folder or a file with a second name is
  // left unchanged.
  if (type != FILE_TYPE_CHAR && !IsOwnDiskFile(file)) {
    CloseHandle(file);
    created = false;
    return AppendResult::kNotOpened;
  }
  const bool disk = type == FILE_TYPE_DISK;
  LARGE_INTEGER before{};
  if (disk && !GetFileSizeEx(file, &before)) {
    CloseHandle(file);
    return AppendResult::kNotWritten;
  }
  bool written = WriteAll(file, bytes);
  if (written && sync && disk) written = FlushFileBuffers(file) != 0;
  if (!written && disk) {
    // Cut back through a handle of its own: the appending one cannot move
    // the end of the file.
    HANDLE cut = OpenOwn(path, GENERIC_WRITE, OPEN_EXISTING);
    if (cut != INVALID_HANDLE_VALUE) {
      // The path was opened anew by name, so the entry is checked again before it is cut.
      if (IsOwnDiskFile(cut) && SetFilePointerEx(cut, before, nullptr, FILE_BEGIN)) SetEndOfFile(cut);
      CloseHandle(cut);
    }
  }
  CloseHandle(file);
  return written ? AppendResult::kWritten : AppendResult::kNotWritten;
}

// Unlike SyncFileToDisk it opens only what exists: a missing file gives false and is not created.
bool SyncOwnFileToDisk(const std::string& path) {
  HANDLE file = OpenOwn(path, FILE_APPEND_DATA, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(file);
  const bool ok = type == FILE_TYPE_CHAR || (IsOwnDiskFile(file) && FlushFileBuffers(file) != 0);
  CloseHandle(file);
  return ok;
}

// nullopt for anything that IsOwnDiskFile rejects, character devices included.
std::optional<std::uint64_t> OwnFileSize(const std::string& path) {
  HANDLE file = OpenOwn(path, 0, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  const bool ok = IsOwnDiskFile(file) && GetFileSizeEx(file, &size);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<std::string> ReadOwnFile(const std::string& path, std::uint64_t offset, std::size_t limit) {
  HANDLE file = OpenOwn(path, GENERIC_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  LARGE_INTEGER start{};
  start.QuadPart = static_cast<LONGLONG>(offset);
  // Moving the position past the end is no error in Windows, so a large offset is dealt with
  // below.
  if (!IsOwnDiskFile(file) || !GetFileSizeEx(file, &size) || !SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
    CloseHandle(file);
    return std::nullopt;
  }
  const std::uint64_t total = static_cast<std::uint64_t>(size.QuadPart);
  std::optional<std::string> data =
      ReadUpTo(file, static_cast<std::size_t>(offset >= total ? 0 : std::min<std::uint64_t>(total - offset, limit)));
  CloseHandle(file);
  return data;
}

// NTFS keeps a new file's entry in its own journal; there is no folder to
// sync as on POSIX systems.
bool SyncFolderOf(const std::string&) { return true; }

}  // namespace qj
