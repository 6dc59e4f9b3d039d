#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qj {

// The file operations of a record that must survive the process: the log
// and the journals of printers updated side by side. Paths are narrow text
// as the settings give them (the ANSI code page on Windows, where the
// system's A calls take them as they are).

enum class AppendResult {
  kWritten,    // every byte is in the file
  kNotOpened,  // the file could not be opened or created: nothing written
  kNotWritten  // the write failed or was short; no part of it stays
};

// Appends bytes to path in one write, creating a missing file. Only a
// regular file or a character device (such as /dev/null) is accepted: a FIFO
// or a socket (or on Windows a pipe) in its place is refused, and the open
// itself never waits. A write that fails or is short (a full disk) is taken
// back by cutting the file to its size before, so that no partial line is
// left to be glued to the next one. With sync, the bytes are on the disk
// when it returns (and a file it created is in its folder).
AppendResult AppendToFile(const std::string& path, std::string_view bytes, bool sync);

// Writes what the system holds of the file to the disk; false when it
// cannot (a missing file, or a disk that fails).
bool SyncFileToDisk(const std::string& path);

// The size of a regular file; nothing when there is none.
std::optional<std::uint64_t> FileSizeOf(const std::string& path);
// Up to limit bytes of a regular file from its start; nothing when it cannot
// be read.
std::optional<std::string> ReadFileStart(const std::string& path, std::size_t limit);
bool RemoveFile(const std::string& path);
// Renames from to to, replacing to where the system allows it.
bool RenameFile(const std::string& from, const std::string& to);
// The names (not paths) of the files in folder whose names start with
// prefix and end with suffix, sorted; "" is the current folder.
std::vector<std::string> FilesInFolder(const std::string& folder, std::string_view prefix, std::string_view suffix);

}  // namespace qj
