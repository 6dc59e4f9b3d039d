/*
 * Writes output in two ways. WriteOutputFile puts a whole text into a temporary file beside the
 * target, flushes it and renames it into place, so a failure before the rename leaves the old file
 * as it was. OpenLineFile empties the target at once and returns a function that adds one line per
 * call and takes back a line that went out only in part. Both refuse a symbolic link and explain a
 * failure in words.
 */
#include "platform/output_file.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>

#include "platform/formatted_text.h"
#include "platform/windows/windows_api.h"

namespace qj {
namespace {

// Pieces of at most 1 GiB fit WriteFile's DWORD count; a write of 0 bytes is a failure, so the
// loop ends.
bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// A name beside path that no other process picks: this process's id and 64
// random bits; the file is created only where none is (CREATE_NEW).
std::string TemporaryName(const std::string& path) {
  std::random_device device;
  const std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return path + FormatText(".partial-%lu-%016llx", static_cast<unsigned long>(GetCurrentProcessId()),
                           static_cast<unsigned long long>(bits));
}

}  // namespace

bool NamesStandardOutput(const std::string& path) { return path == "-"; }

// nullopt means success; a string is the reason for the failure. A path with nothing there passes
// both attribute checks.
std::optional<std::string> WriteOutputFile(const std::string& path, std::string_view text,
                                           std::chrono::milliseconds /*bound*/) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "it is a folder";
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return "it is a symbolic link, which the report does not follow";
  }
  std::string temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 8 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = TemporaryName(path);
    file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name already taken is worth another try; any other error would meet the next name
    // too.
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return "it cannot be created there (no such folder, or no permission)";
  // The flush comes before the rename, so that the new name does not stand for content that is not
  // yet on the disk.
  const bool written = WriteAll(file, text) && FlushFileBuffers(file) != 0;
  CloseHandle(file);
  if (!written) {
    DeleteFileA(temporary.c_str());
    return "it could not be written whole (a full disk?)";
  }
  // The temporary file must be closed by now, as it was opened without sharing. Write-through
  // makes the call wait until the move is on the disk.
  if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    DeleteFileA(temporary.c_str());
    return "it could not be put in place of the file there";
  }
  return std::nullopt;
}

// On failure it returns an empty function and sets why; on success why is left alone. The returned
// function writes the line as given, without adding a line end.
std::function<bool(std::string_view line)> OpenLineFile(const std::string& path, std::string& why) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    why = "it is a symbolic link, which is not followed";
    return nullptr;
  }
  // Others may read the file while it grows, but not open it for writing.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    why = "it cannot be created (no such folder, or no permission)";
    return nullptr;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    why = "it is not a regular file (a pipe or a device?)";
    return nullptr;
  }
  struct File {
    HANDLE handle = INVALID_HANDLE_VALUE;
    LARGE_INTEGER size{};
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
  };
  // std::function needs a callable that can be copied, so the copies share one File; the handle
  // closes when the last of them goes.
  const auto file = std::make_shared<File>();
  file->handle = handle;
  return [file](std::string_view line) {
    DWORD written = 0;
    const bool ok = WriteFile(file->handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) != 0 &&
                    written == line.size();
    if (ok) {
      // Counts whole lines only, from 0 in the emptied file. If 10 of 30 bytes go out at size 120,
      // the cut returns both end and position to 120, where the next line starts.
      file->size.QuadPart += written;
      return true;
    }
    // A piece of the line went out: cut it off, so the file ends with the
    // last whole line.
    if (SetFilePointerEx(file->handle, file->size, nullptr, FILE_BEGIN)) SetEndOfFile(file->handle);
    return false;
  };
}

}  // namespace qj
