/*
 * Gets a file's size, deletes a file or renames it, with empty paths turned away before Windows is
 * called. The removal tells a file that was not there from one that could not be deleted.
 */
#include "platform/file_operations.h"

#include "platform/windows/windows_api.h"

namespace qj {

std::optional<std::uint64_t> FileSize(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // Opened for its attributes only, beside any writer, reader or rename.
  HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::uint64_t> size;
  LARGE_INTEGER bytes{};
  // A device or pipe has no meaningful size and leaves the result nullopt, while an empty disk
  // file gives 0.
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &bytes) && bytes.QuadPart >= 0) {
    size = static_cast<std::uint64_t>(bytes.QuadPart);
  }
  CloseHandle(file);
  return size;
}

FileRemoval RemoveFile(const std::string& path) {
  if (path.empty()) return FileRemoval::kFailed;
  if (DeleteFileA(path.c_str())) return FileRemoval::kRemoved;
  // Read at once, because a later API call could overwrite the thread's error code.
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileRemoval::kAbsent;
  return FileRemoval::kFailed;
}

bool RenameFile(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

}  // namespace qj
