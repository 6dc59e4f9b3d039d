#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/durable_file.h"

namespace qj {

// The file operations of the log and its journals: the platform's own
// (platform/durable_file.h) for the log's own files, which are reached
// without following a link and taken only with a single name, unless a test
// puts a layer of its own in their place, such as one whose disk fills up.
class LogStorage {
 public:
  virtual ~LogStorage() = default;
  // A file that the append creates has its folder synced too, so that a
  // power cut does not take it away with what it holds.
  virtual AppendResult Append(const std::string& path, std::string_view bytes, bool sync) {
    bool created = false;
    const AppendResult result = AppendToOwnFile(path, bytes, sync, created);
    if (created) SyncFolder(path);
    return result;
  }
  virtual bool Sync(const std::string& path) { return SyncOwnFileToDisk(path); }
  virtual bool SyncFolder(const std::string& path) { return SyncFolderOf(path); }
  virtual std::optional<std::uint64_t> Size(const std::string& path) { return OwnFileSize(path); }
  virtual EntryKind Entry(const std::string& path) { return EntryAt(path); }
  // Up to limit bytes from offset on.
  virtual std::optional<std::string> Read(const std::string& path, std::uint64_t offset, std::size_t limit) {
    return ReadOwnFile(path, offset, limit);
  }
  virtual bool Remove(const std::string& path) { return RemoveFile(path); }
  virtual bool Rename(const std::string& from, const std::string& to) { return RenameFile(from, to); }
  virtual std::vector<std::string> List(const std::string& folder, std::string_view prefix, std::string_view suffix) {
    return FilesInFolder(folder, prefix, suffix);
  }
};

// The storage the log uses from now on; null gives back the platform's.
// For tests: it must outlive its use.
void UseLogStorage(LogStorage* storage);
LogStorage& CurrentLogStorage();

}  // namespace qj
