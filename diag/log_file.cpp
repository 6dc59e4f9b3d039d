#include "diag/log_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "diag/log_storage.h"
#include "diag/settings_file.h"
#include "platform/module_path.h"
#include "platform/private_profile.h"

namespace qj {
namespace {

// Process-wide state: the lock, the path, and whether a line was lost. All
// are created on first use and never destroyed, so a line logged during
// static destruction is safe.
std::mutex& LogLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::string& LogPathStorage() {
  static std::string* path = new std::string;
  return *path;
}

struct FailureState {
  bool failed = false;
  std::function<void(const std::string& path)> report;
  bool noticed[2] = {false, false};
  std::function<void(LogNotice notice, const std::string& path)> noticeReport;
};

FailureState& Failure() {
  static FailureState* state = new FailureState;
  return *state;
}

// Every thread's open outermost block, under its own lock, which is taken
// before a block's and the log's.
std::mutex& OpenBlocksLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::vector<LogBlock*>& OpenBlocks() {
  static std::vector<LogBlock*>* blocks = new std::vector<LogBlock*>;
  return *blocks;
}

// The calling thread's open LogBlock, if it has one.
LogBlock*& CollectingBlock() {
  thread_local LogBlock* block = nullptr;
  return block;
}

// The first failure is said once; called under the log's lock.
void NoteFailure(const std::string& path) {
  FailureState& state = Failure();
  if (state.failed) return;
  state.failed = true;
  if (state.report) {
    try {
      state.report(path);
    } catch (...) {
    }
  }
}

// Each notice is said once; called under the log's lock.
void Notice(LogNotice notice, const std::string& path) {
  FailureState& state = Failure();
  bool& said = state.noticed[notice == LogNotice::kNotRotated ? 0 : 1];
  if (said) return;
  said = true;
  if (state.noticeReport) {
    try {
      state.noticeReport(notice, path);
    } catch (...) {
    }
  }
}

std::string ReplaceLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r') out += "<CR>";
    else if (c == '\n') out += "<LF>";
    else out += c;
  }
  return out;
}

// Once the file has grown past the limit it becomes the one backup, in one
// rename that replaces the old backup. A backup that is not a plain file of
// the log's own (a folder, a link, a file with a second name) is not
// replaced; then, or when the move fails, the log is kept and goes on
// growing, and the first time is said. A log that is itself a link or has a
// second name has no size here and is never moved.
void RotateIfNeeded(LogStorage& storage, const std::string& path) {
  const std::optional<std::uint64_t> size = storage.Size(path);
  if (!size || *size <= kLogRotateBytes) return;

  const std::string backup = path + ".bak";
  if (storage.Entry(backup) == EntryKind::kOther || !storage.Rename(path, backup)) {
    Notice(LogNotice::kNotRotated, path);
  }
}

// Appends whole lines to the log after the rotation check, in one write; a
// write that fails leaves no part of them. Called under the log's lock.
AppendResult AppendUnderLock(LogStorage& storage, const std::string& path, const std::string& lines, bool sync) {
  RotateIfNeeded(storage, path);
  const AppendResult result = storage.Append(path, lines, sync);
  if (result != AppendResult::kWritten) NoteFailure(path);
  return result;
}

void AppendToLog(const std::string& lines) {
  std::lock_guard<std::mutex> hold(LogLock());
  const std::string& path = LogPathStorage();
  if (path.empty()) return;
  AppendUnderLock(CurrentLogStorage(), path, lines, false);
}

// The printf-style format applied to a va_list; empty when it cannot be.
std::string FormatArguments(const char* format, va_list args) {
  if (format == nullptr) return {};
  va_list measure;
  va_copy(measure, args);
  const int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed < 0) return {};
  std::string text(static_cast<std::size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(needed));
  return text;
}

void LogFormatted(LogLevel level, bool withStamp, const char* format, va_list args) {
  try {
    WriteLogLine(level, FormatArguments(format, args), withStamp);
  } catch (...) {
    // The log never fails towards its caller: the line is lost.
  }
}

}  // namespace

// A line without a time stamp starts with this many blanks: two more than
// the 25 columns of a stamp, so that its message stands two columns to the
// right of a stamped line's.
constexpr std::size_t kUnstampedIndent = 27;

std::string LevelMark(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo: return "[I]";
    case LogLevel::kTrace: return "[T]";
    case LogLevel::kError: return "[E]";
    case LogLevel::kPlain: return "   ";
  }
  return "[U]";
}

std::string BuildLogLine(const LocalTime& time, LogLevel level, std::string_view text, bool withStamp) {
  const std::string message = ReplaceLineBreaks(text);
  std::string line;
  if (withStamp) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04u/%02u/%02u %02u:%02u:%02u.%03u  ",
                  unsigned{time.year}, unsigned{time.month}, unsigned{time.day}, unsigned{time.hour},
                  unsigned{time.minute}, unsigned{time.second}, unsigned{time.milliseconds});
    line = stamp;
  } else {
    line.assign(kUnstampedIndent, ' ');
  }
  line += LevelMark(level);
  line += message;
  line += "\r\n";
  return line;
}

void WriteLogLine(LogLevel level, const std::string& text, bool withStamp) {
  try {
    const LocalTime now = CurrentLocalTime();  // the time of the call, not of a wait for the lock
    const std::string line = BuildLogLine(now, level, text, withStamp);
    if (LogBlock* block = CollectingBlock()) {
      block->Take(line);
      return;
    }
    AppendToLog(line);
  } catch (...) {
    // Dropped; the lock and the file are released by their guards.
  }
}

LogBlock::LogBlock() : outer_(CollectingBlock()) {
  if (outer_ == nullptr) {
    std::lock_guard<std::mutex> hold(OpenBlocksLock());
    OpenBlocks().push_back(this);
  }
  CollectingBlock() = this;
}

LogBlock::LogBlock(const std::string& journalTag) : LogBlock() {
  const std::string path = LogFilePath();
  if (!path.empty() && !journalTag.empty()) journal_ = path + "." + journalTag + kJournalSuffix;
}

LogBlock::~LogBlock() {
  Write();
  CollectingBlock() = outer_;
  if (outer_ == nullptr) {
    std::lock_guard<std::mutex> hold(OpenBlocksLock());
    std::vector<LogBlock*>& open = OpenBlocks();
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
  }
}

void LogBlock::Take(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  lines_ += line;
  if (journal_.empty()) return;
  // Each line is on the disk before the update goes on, so that whatever
  // ends the process, the next run finds it.
  if (CurrentLogStorage().Append(journal_, line, true) != AppendResult::kWritten) {
    journalWhole_ = false;
    std::lock_guard<std::mutex> hold(LogLock());
    NoteFailure(journal_);
  }
}

void LogBlock::Write() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (lines_.empty()) return;
  try {
    if (outer_ != nullptr) {
      outer_->Take(lines_);
    } else if (journal_.empty()) {
      AppendToLog(lines_);
    } else if (!Commit()) {
      return;
    }
  } catch (...) {
    // Dropped, as a line that cannot be written is.
  }
  lines_.clear();
}

namespace {

// Where a record is written before it takes its name: "<journal>.new".
constexpr const char* kPendingSuffix = ".new";

// Writes bytes as the record's content under a name of its own first, so
// that a record is either whole or absent. A pending file in the way that is
// not the log's own is left alone, and nothing is recorded.
bool WriteRecord(LogStorage& storage, const std::string& pending, const std::string& record, std::string_view bytes) {
  switch (storage.Entry(pending)) {
    case EntryKind::kOther:
      Notice(LogNotice::kJournalLeftAlone, pending);
      return false;
    case EntryKind::kSingleNamedFile:
      if (!storage.Remove(pending)) return false;
      break;
    case EntryKind::kNone:
      break;
  }
  if (storage.Append(pending, bytes, true) != AppendResult::kWritten || !storage.Rename(pending, record)) {
    storage.Remove(pending);
    return false;
  }
  storage.SyncFolder(record);
  return true;
}

}  // namespace

// The journal becomes a record that names the log's size before the block,
// then the block goes into the log and the record away. A process that ends
// in between leaves the record, and the next run finds the block, or the
// start of it, at that place in the log instead of adding it twice. When a
// line did not reach the journal, the record is written afresh from the
// block, and a journal that is not the log's own is left where it is.
bool LogBlock::Commit() {
  LogStorage& storage = CurrentLogStorage();
  std::lock_guard<std::mutex> hold(LogLock());
  const std::string& path = LogPathStorage();
  if (path.empty()) return true;
  RotateIfNeeded(storage, path);
  const std::string record =
      journal_ + "." + std::to_string(storage.Size(path).value_or(0)) + kCommitSuffix;
  const bool recorded = journalWhole_ ? storage.Rename(journal_, record)
                                      : WriteRecord(storage, journal_ + kPendingSuffix, record, lines_);
  // A journal that lacks lines is of no use once the record holds them all.
  const bool ownJournal = !journalWhole_ && storage.Entry(journal_) == EntryKind::kSingleNamedFile;
  if (recorded && ownJournal) storage.Remove(journal_);
  if (storage.Append(path, lines_, true) != AppendResult::kWritten) {
    NoteFailure(path);
    // The block keeps its lines for its next write, and the journal holds
    // them for the next run; a record written afresh is written again then.
    if (recorded && journalWhole_) storage.Rename(record, journal_);
    if (recorded && !journalWhole_) storage.Remove(record);
    return false;
  }
  if (recorded) storage.Remove(record);
  if (!recorded && (journalWhole_ || ownJournal)) storage.Remove(journal_);
  journalWhole_ = true;
  return true;
}

#define QJ_DEFINE_LOG_OPERATION(name, level, stamp) \
  void name(const char* format, ...) {              \
    va_list args;                                   \
    va_start(args, format);                         \
    LogFormatted(level, stamp, format, args);       \
    va_end(args);                                   \
  }

QJ_DEFINE_LOG_OPERATION(LogInfo, LogLevel::kInfo, true)
QJ_DEFINE_LOG_OPERATION(LogTrace, LogLevel::kTrace, true)
QJ_DEFINE_LOG_OPERATION(LogError, LogLevel::kError, true)
QJ_DEFINE_LOG_OPERATION(LogPlain, LogLevel::kPlain, false)

#undef QJ_DEFINE_LOG_OPERATION

void LoadLogFilePath(const std::string& modulePath) {
  try {
    // Without a settings file path (the executable's own path unreadable)
    // nothing is read and the default applies.
    const std::string settings = SettingsFilePath(modulePath);
    std::string path = settings.empty() ? std::string(kDefaultLogFilePath)
                                        : GetPrivateProfileString(kSettingsSection, kLogFilePathKey,
                                                                  kDefaultLogFilePath, kLogPathBufferSize, settings);
    if (path.empty()) path = kDefaultLogFilePath;
    std::lock_guard<std::mutex> hold(LogLock());
    LogPathStorage() = std::move(path);
  } catch (...) {
  }
}

void WriteOpenBlocks() {
  try {
    // Held throughout: no block is destroyed meanwhile (its thread waits
    // for this lock to take the block off the list).
    std::lock_guard<std::mutex> hold(OpenBlocksLock());
    for (LogBlock* block : OpenBlocks()) {
      std::lock_guard<std::mutex> blockHold(block->mutex_);
      if (block->lines_.empty()) continue;
      if (block->journal_.empty()) {
        AppendToLog(block->lines_);
      } else if (!block->Commit()) {
        continue;
      }
      block->lines_.clear();
    }
  } catch (...) {
  }
}

std::string JournalTag(const LocalTime& runStart, int printer) {
  char tag[64];
  std::snprintf(tag, sizeof tag, "%04u%02u%02uT%02u%02u%02u%03u-p%03d", unsigned{runStart.year},
                unsigned{runStart.month}, unsigned{runStart.day}, unsigned{runStart.hour}, unsigned{runStart.minute},
                unsigned{runStart.second}, unsigned{runStart.milliseconds}, printer);
  return tag;
}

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

// Whether line is in the layout of BuildLogLine (without its CR LF), or
// with whole false the start of a line in it.
bool IsLogLine(std::string_view line, bool whole) {
  static constexpr std::string_view kStamp = "dddd/dd/dd dd:dd:dd.ddd  ";
  const auto isMark = [whole](std::string_view mark) {
    for (std::string_view known : {"[I]", "[T]", "[E]", "[U]", "   "}) {
      if (whole ? mark == known : known.starts_with(mark)) return true;
    }
    return false;
  };
  const std::string_view indent = line.substr(0, kUnstampedIndent);
  if (indent.find_first_not_of(' ') == std::string_view::npos && (indent.size() == kUnstampedIndent || !whole)) {
    if (line.size() >= kUnstampedIndent + 3 || !whole) return isMark(line.substr(indent.size(), 3));
  }
  if (whole && line.size() < kStamp.size() + 3) return false;
  for (std::size_t i = 0; i < kStamp.size() && i < line.size(); ++i) {
    if (kStamp[i] == 'd' ? (line[i] < '0' || line[i] > '9') : line[i] != kStamp[i]) return false;
  }
  return line.size() <= kStamp.size() || isMark(line.substr(kStamp.size(), 3));
}

// Whether text is lines of the log: each in its layout and ended by CR LF,
// but for a last one that a power loss may have cut.
bool HoldsLogLines(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    if (line.find_first_of("\r\n") != std::string_view::npos && end != std::string_view::npos) return false;
    if (end == std::string_view::npos) {
      // A cut line may end with the CR of its CR LF.
      return IsLogLine(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line, false) &&
             line.substr(0, line.size() - 1).find_first_of("\r\n") == std::string_view::npos;
    }
    if (!IsLogLine(line, true)) return false;
    text.remove_prefix(end + 2);
  }
  return true;
}

enum class Brought { kAlreadyIn, kBrought, kFailed };

// Brings one block into the log, given the file that tells most about it
// (the latest record, else the journal) and every file of the block. Each
// step leaves files from which the next run ends the work without a line
// twice or cut: a record holds the bytes meant for the log at its place, so
// the log either holds them there, or their start (the rest is appended), or
// something else (the block is recorded anew and appended); the older files
// of the block go only once a record holds all they held.
Brought BringInBlock(LogStorage& storage, const std::string& path, const std::string& folder,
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
        NoteFailure(path);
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
  RotateIfNeeded(storage, path);
  const std::string record = folder + latest.key + kJournalSuffix + "." +
                             std::to_string(storage.Size(path).value_or(0)) + ".r" +
                             std::to_string(std::max(latest.generation, 0) + 1) + kCommitSuffix;
  if (!WriteRecord(storage, folder + latest.key + kJournalSuffix + kPendingSuffix, record, content)) {
    NoteFailure(record);
    return Brought::kFailed;
  }
  removeAll(record);
  if (storage.Append(path, content, true) != AppendResult::kWritten) {
    NoteFailure(path);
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
    std::lock_guard<std::mutex> hold(LogLock());
    const std::string& path = LogPathStorage();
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
        Notice(LogNotice::kJournalLeftAlone, folder + name);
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
          Notice(LogNotice::kJournalLeftAlone, folder + file.name);
          continue;
        }
        own.push_back(file.name);
        if (latest == nullptr || file.generation > latest->generation) {
          latest = &file;
          content = std::move(*text);
        }
      }
      if (latest == nullptr) continue;
      const Brought result = BringInBlock(storage, path, folder, *latest, std::move(content), own, markerText);
      if (result == Brought::kFailed) break;
      if (result == Brought::kBrought) ++brought;
    }
  } catch (...) {
    // What could not be brought in stays for the next run.
  }
  return brought;
}

std::string LogFilePath() {
  std::lock_guard<std::mutex> hold(LogLock());
  return LogPathStorage();
}

void SyncLog() {
  // A thread's block is in its journal, which is on the disk line by line.
  if (CollectingBlock() != nullptr) return;
  std::lock_guard<std::mutex> hold(LogLock());
  const std::string& path = LogPathStorage();
  if (path.empty()) return;
  if (CurrentLogStorage().Size(path) && !CurrentLogStorage().Sync(path)) NoteFailure(path);
}

void SetLogFailureReport(std::function<void(const std::string& path)> report) {
  std::lock_guard<std::mutex> hold(LogLock());
  Failure().report = std::move(report);
}

void SetLogNoticeReport(std::function<void(LogNotice notice, const std::string& path)> report) {
  std::lock_guard<std::mutex> hold(LogLock());
  Failure().noticeReport = std::move(report);
}

bool LogWriteFailed() {
  std::lock_guard<std::mutex> hold(LogLock());
  return Failure().failed;
}

void ResetLogFailure() {
  std::lock_guard<std::mutex> hold(LogLock());
  Failure().failed = false;
  Failure().noticed[0] = Failure().noticed[1] = false;
}

}  // namespace qj
