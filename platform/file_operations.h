#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qj {

// The file operations of the log's rotation, on the same narrow paths that
// OpenFileForAppend takes. On Windows they go through the same A calls of
// the ANSI code page as its CreateFileA, so a path in any characters (a
// folder with a Japanese name, say) names the same file for all of them;
// the standard library would read such a path in another encoding. On Linux
// a path is its bytes.

// The size of the file at path; none when it is absent, cannot be looked at
// or is no file on a disk (a pipe, a device).
std::optional<std::uint64_t> FileSize(const std::string& path);

enum class FileRemoval {
  kRemoved,
  kAbsent,  // there was nothing to remove
  kFailed,  // it is still there, or whether it is cannot be told
};

// Removes the file at path (never a directory).
FileRemoval RemoveFile(const std::string& path);

// Gives the file at from the name to, replacing a file of that name; false
// when it could not.
bool RenameFile(const std::string& from, const std::string& to);

}  // namespace qj
