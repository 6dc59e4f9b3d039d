/*
 * Maps the standard library's file size, removal and rename calls to the optional, enum and bool
 * results callers check.
 */
#include "platform/file_operations.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qj {

std::optional<std::uint64_t> FileSize(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

FileRemoval RemoveFile(const std::string& path) {
  std::error_code ec;
  // std::filesystem::remove would delete an empty directory, so directories are refused first.
  if (std::filesystem::is_directory(path, ec)) return FileRemoval::kFailed;
  const bool removed = std::filesystem::remove(path, ec);
  if (ec) return FileRemoval::kFailed;
  // remove returns false without an error when nothing was there.
  return removed ? FileRemoval::kRemoved : FileRemoval::kAbsent;
}

bool RenameFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

}  // namespace qj
