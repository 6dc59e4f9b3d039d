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

// The log's own files (the log, its backup, its journals) may lie in a
// folder that others write too. They are reached without following a link
// (on Windows a reparse point) in the last step of their path, and a regular
// file is taken only when it has a single name: a link or a second name
// planted there must not lead a run to write or read a file elsewhere. The
// owner of a file is no reason to refuse it: the operators of a group share
// one log.

// What stands at path, looked at without following a link.
enum class EntryKind {
  kNone,             // nothing
  kSingleNamedFile,  // a regular file with one name
  kOther             // a link, a folder, a device, a file with a second name...
};
EntryKind EntryAt(const std::string& path);

// AppendToFile for such a file: a link, or a regular file or device with a
// second name, is refused (kNotOpened) and nothing in it touched. created
// tells whether this call made the file; its folder's entry is not synced
// here (SyncFolderOf).
AppendResult AppendToOwnFile(const std::string& path, std::string_view bytes, bool sync, bool& created);
// SyncFileToDisk, FileSizeOf and ReadFileStart for such a file. The read
// begins offset bytes into the file.
bool SyncOwnFileToDisk(const std::string& path);
std::optional<std::uint64_t> OwnFileSize(const std::string& path);
std::optional<std::string> ReadOwnFile(const std::string& path, std::uint64_t offset, std::size_t limit);
// Makes the entry of a file just created (or renamed) durable in its folder.
bool SyncFolderOf(const std::string& path);

}  // namespace qj
