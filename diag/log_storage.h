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
// (platform/durable_file.h) unless a test puts a layer of its own in their
// place, such as one whose disk fills up.
class LogStorage {
 public:
  virtual ~LogStorage() = default;
  virtual AppendResult Append(const std::string& path, std::string_view bytes, bool sync) {
    return AppendToFile(path, bytes, sync);
  }
  virtual bool Sync(const std::string& path) { return SyncFileToDisk(path); }
  virtual std::optional<std::uint64_t> Size(const std::string& path) { return FileSizeOf(path); }
  virtual std::optional<std::string> ReadStart(const std::string& path, std::size_t limit) {
    return ReadFileStart(path, limit);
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
