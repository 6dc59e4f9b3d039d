/*
 * Replaces a file by way of a temporary neighbour, so that a failed write leaves the old content
 * at the path untouched.
 */
#include "app/report_file.h"

#include <filesystem>
#include <system_error>

#include "platform/durable_file.h"

namespace qj {

std::optional<std::string> WriteWholeFile(const std::string& path, const std::string& text) {
  std::error_code error;
  // The error_code overload does not throw; a path that does not exist yet simply counts as no
  // folder.
  if (std::filesystem::is_directory(std::filesystem::path(path), error)) return "it is a folder";
  const std::string partial = path + ".partial";
  // The write below appends, so text left from an earlier attempt would end up in front of the new
  // text.
  RemoveFile(partial);
  switch (AppendToFile(partial, text, true)) {
    case AppendResult::kWritten: break;
    case AppendResult::kNotOpened:
      return "it cannot be created there (no such folder, or no permission)";
    case AppendResult::kNotWritten:
      RemoveFile(partial);
      return "it could not be written whole (a full disk?)";
  }
  if (!RenameFile(partial, path)) {
    RemoveFile(partial);
    return "it could not be put in place of the file there";
  }
  return std::nullopt;
}

}  // namespace qj
