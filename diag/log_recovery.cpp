#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "diag/log_block.h"
#include "diag/log_line.h"
#include "diag/log_sink.h"
#include "diag/log_storage.h"
#include "platform/module_path.h"

namespace qj {
namespace {

// A journal holds one printer's lines, a few kilobytes; a larger file is not
// one of ours and is not read.
constexpr std::size_t kMaxJournalBytes = 1 << 20;
// A record that names a place beyond this is not believed.
constexpr std::uint64_t kMaxCommitOffset = kLogRotateBytes * 4;

// A plain decimal number no greater than limit.
std::optional<std::uint64_t> DecimalNumber(std::string_view text, std::uint64_t limit) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > limit) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > limit) return std::nullopt;
  return value;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A tag as JournalTag makes it: "20261217T193000123-p001".
bool IsJournalTag(std::string_view tag) {
  return tag.size() > 20 && AllDigits(tag.substr(0, 8)) && tag[8] == 'T' && AllDigits(tag.substr(9, 9)) &&
         tag.substr(18, 2) == "-p" && AllDigits(tag.substr(20));
}

// One file of a block on its way into the log.
struct JournalFile {
  std::string name;
  std::string key;                      // "<log name>.<tag>"
  int generation = -1;                  // -1 the journal, 0 the block's own record, n the n-th recovery's
  std::optional<std::uint64_t> offset;  // a record's place in the log, when its name tells it truly
};

// A name as the log names its journals and records; nothing for any other.
std::optional<JournalFile> ParseJournalName(const std::string& name, const std::string& prefix) {
  const std::size_t at = name.find(kJournalSuffix, prefix.size());
  if (!name.starts_with(prefix) || at == std::string::npos) return std::nullopt;
  if (!IsJournalTag(std::string_view(name).substr(prefix.size(), at - prefix.size()))) return std::nullopt;
  JournalFile file;
  file.name = name;
  file.key = name.substr(0, at);
  std::string_view rest = std::string_view(name).substr(at + std::char_traits<char>::length(kJournalSuffix));
  if (rest.empty()) return file;
  const std::size_t commit = std::char_traits<char>::length(kCommitSuffix);
  if (!rest.starts_with(".") || !rest.ends_with(kCommitSuffix) || rest.size() < commit + 1) return std::nullopt;
  rest = rest.substr(1, rest.size() - 1 - commit);
  file.generation = 0;
  const std::size_t mark = rest.find(".r");
  if (mark != std::string_view::npos) {
    const std::optional<std::uint64_t> generation = DecimalNumber(rest.substr(mark + 2), 1000000);
    if (!generation || *generation == 0) return file;  // a record whose place is not known
    file.generation = static_cast<int>(*generation);
    rest = rest.substr(0, mark);
  }
  file.offset = DecimalNumber(rest, kMaxCommitOffset);
  return file;
}


enum class Brought { kAlreadyIn, kBrought, kFailed };

// Brings one block into the log, given the file that tells most about it
// (the latest record, else the journal) and every file of the block. Each
// step leaves files from which the next run ends the work without a line
// twice or cut: a record holds the bytes meant for the log at its place, so
// the log either holds them there, or their start (the rest is appended), or
// something else (the block is recorded anew and appended); the older files
// of the block go only once a record holds all they held.
Brought BringInBlock(HeldLog& log, LogStorage& storage, const std::string& path, const std::string& folder,
                     const JournalFile& latest, std::string content, const std::vector<std::string>& files,
                     const std::string& markerText) {
  const auto removeAll = [&](const std::string& except) {
    for (const std::string& name : files) {
      if (folder + name != except) storage.Remove(folder + name);
    }
  };
  if (content.empty()) {
    removeAll("");
    return Brought::kAlreadyIn;
  }
  if (latest.offset) {
    const std::uint64_t size = storage.Size(path).value_or(0);
    const std::optional<std::string> held =
        size >= *latest.offset ? storage.Read(path, *latest.offset, content.size()) : std::nullopt;
    // The block's own record with nothing of it in the log comes in behind
    // the marker, as a journal does.
    if (held && (latest.generation > 0 || !held->empty()) && content.starts_with(*held)) {
      if (held->size() < content.size() &&
          storage.Append(path, std::string_view(content).substr(held->size()), true) != AppendResult::kWritten) {
        log.NoteFailure(path);
        return Brought::kFailed;
      }
      removeAll("");
      return held->size() < content.size() ? Brought::kBrought : Brought::kAlreadyIn;
    }
  }
  // A line cut by a power loss still ends its line in the log.
  if (content.back() == '\r') content += '\n';
  if (content.back() != '\n') content += "\r\n";
  // A recovery's record already begins with its marker.
  if (latest.generation <= 0) content = BuildLogLine(CurrentLocalTime(), LogLevel::kError, markerText, true) + content;
  log.RotateIfNeeded(storage);
  const std::string record = folder + latest.key + kJournalSuffix + "." +
                             std::to_string(storage.Size(path).value_or(0)) + ".r" +
                             std::to_string(std::max(latest.generation, 0) + 1) + kCommitSuffix;
  if (!WriteJournalRecord(log, storage, folder + latest.key + kJournalSuffix + kPendingSuffix, record, content)) {
    log.NoteFailure(record);
    return Brought::kFailed;
  }
  removeAll(record);
  if (storage.Append(path, content, true) != AppendResult::kWritten) {
    log.NoteFailure(path);
    return Brought::kFailed;  // the record stays for the next run
  }
  storage.Remove(record);
  return Brought::kBrought;
}

}  // namespace

int RecoverInterruptedBlocks(const std::string& markerText) {
  int brought = 0;
  try {
    LogStorage& storage = CurrentLogStorage();
    HeldLog log;
    const std::string& path = log.path();
    if (path.empty() || storage.Entry(path) == EntryKind::kOther) return 0;
    const std::string folder = path.substr(0, FileNameStart(path));
    const std::string prefix = path.substr(folder.size()) + ".";
    std::vector<std::string> names = storage.List(folder, prefix, kJournalSuffix);
    for (std::string& record : storage.List(folder, prefix, kCommitSuffix)) names.push_back(std::move(record));

    // The files of each block, blocks in the order of their tags: by run,
    // then by printer.
    std::map<std::string, std::vector<JournalFile>> blocks;
    for (const std::string& name : names) {
      std::optional<JournalFile> file = ParseJournalName(name, prefix);
      if (!file) {
        log.Notice(LogNotice::kJournalLeftAlone, folder + name);
        continue;
      }
      blocks[file->key].push_back(std::move(*file));
    }
    for (auto& [key, files] : blocks) {
      const JournalFile* latest = nullptr;
      std::string content;
      std::vector<std::string> own;
      for (const JournalFile& file : files) {
        std::optional<std::string> text = storage.Read(folder + file.name, 0, kMaxJournalBytes + 1);
        if (!text || text->size() > kMaxJournalBytes || !HoldsLogLines(*text)) {
          log.Notice(LogNotice::kJournalLeftAlone, folder + file.name);
          continue;
        }
        own.push_back(file.name);
        if (latest == nullptr || file.generation > latest->generation) {
          latest = &file;
          content = std::move(*text);
        }
      }
      if (latest == nullptr) continue;
      const Brought result = BringInBlock(log, storage, path, folder, *latest, std::move(content), own, markerText);
      if (result == Brought::kFailed) break;
      if (result == Brought::kBrought) ++brought;
    }
  } catch (...) {
    // What could not be brought in stays for the next run.
  }
  return brought;
}

}  // namespace qj
