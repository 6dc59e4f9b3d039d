#include "diag/log_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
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

// Once the file has grown past the limit it becomes the one backup. If the
// old backup cannot be removed (other than by being absent) or the move
// fails, the log is deleted and begun afresh rather than left to grow.
void RotateIfNeeded(LogStorage& storage, const std::string& path) {
  const std::optional<std::uint64_t> size = storage.Size(path);
  if (!size || *size <= kLogRotateBytes) return;

  const std::string backup = path + ".bak";
  if (storage.Size(backup) && !storage.Remove(backup)) {
    storage.Remove(path);
    return;
  }
  if (!storage.Rename(path, backup)) storage.Remove(path);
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
    } else {
      Commit();
    }
  } catch (...) {
    // Dropped, as a line that cannot be written is.
  }
  lines_.clear();
}

// The journal becomes a commit record that names the log's size before the
// block, then the block goes into the log and the record away. A process
// that ends in between leaves the record, and the next run finds the block
// at that place in the log instead of adding it twice.
void LogBlock::Commit() {
  LogStorage& storage = CurrentLogStorage();
  std::lock_guard<std::mutex> hold(LogLock());
  const std::string& path = LogPathStorage();
  if (path.empty()) return;
  RotateIfNeeded(storage, path);
  const std::string record =
      journal_ + "." + std::to_string(storage.Size(path).value_or(0)) + kCommitSuffix;
  const bool recorded = storage.Rename(journal_, record);
  if (storage.Append(path, lines_, true) != AppendResult::kWritten) {
    NoteFailure(path);
    // The journal stays for the next run to bring into the log.
    if (recorded) storage.Rename(record, journal_);
    return;
  }
  storage.Remove(recorded ? record : journal_);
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
      } else {
        block->Commit();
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

// A journal holds one printer's lines, a few kilobytes; anything beyond this
// is not one of ours and is not read further.
constexpr std::size_t kMaxJournalBytes = 1 << 20;
// A commit record that names a place beyond this is not believed.
constexpr std::uint64_t kMaxCommitOffset = kLogRotateBytes * 4;

// The journal's name without the commit record's part, which orders the
// journals by run and printer.
std::string JournalKey(const std::string& name) {
  const std::size_t at = name.rfind(kJournalSuffix);
  return at == std::string::npos ? name : name.substr(0, at);
}

// The log's size before the block, from a commit record's name; nothing when
// the name does not hold a plain number there.
std::optional<std::uint64_t> CommitOffset(const std::string& name) {
  const std::string journal = kJournalSuffix;
  const std::size_t begin = name.rfind(journal + ".");
  const std::size_t end = name.size() - std::char_traits<char>::length(kCommitSuffix);
  if (begin == std::string::npos || begin + journal.size() + 1 >= end) return std::nullopt;
  std::uint64_t offset = 0;
  for (std::size_t i = begin + journal.size() + 1; i < end; ++i) {
    if (name[i] < '0' || name[i] > '9' || offset > kMaxCommitOffset) return std::nullopt;
    offset = offset * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  if (offset > kMaxCommitOffset) return std::nullopt;
  return offset;
}

// Whether the log holds block at offset.
bool LogHolds(LogStorage& storage, const std::string& path, std::uint64_t offset, const std::string& block) {
  const std::optional<std::string> log = storage.ReadStart(path, static_cast<std::size_t>(offset) + block.size());
  return log && log->size() >= offset + block.size() &&
         log->compare(static_cast<std::size_t>(offset), block.size(), block) == 0;
}

}  // namespace

int RecoverInterruptedBlocks(const std::string& markerText) {
  int brought = 0;
  try {
    LogStorage& storage = CurrentLogStorage();
    std::lock_guard<std::mutex> hold(LogLock());
    const std::string& path = LogPathStorage();
    if (path.empty()) return 0;
    const std::string folder = path.substr(0, FileNameStart(path));
    const std::string prefix = path.substr(folder.size()) + ".";
    std::vector<std::string> names = storage.List(folder, prefix, kJournalSuffix);
    for (std::string& record : storage.List(folder, prefix, kCommitSuffix)) names.push_back(std::move(record));
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return JournalKey(a) < JournalKey(b); });
    for (const std::string& name : names) {
      const std::string journal = folder + name;
      std::optional<std::string> lines = storage.ReadStart(journal, kMaxJournalBytes);
      if (!lines) continue;
      const bool isRecord = name.ends_with(kCommitSuffix);
      if (lines->empty() || (isRecord && [&] {
            const std::optional<std::uint64_t> offset = CommitOffset(name);
            return offset && LogHolds(storage, path, *offset, *lines);
          }())) {
        storage.Remove(journal);
        continue;
      }
      // A line cut by a power loss still ends its line in the log.
      if (lines->back() != '\n') *lines += "\r\n";
      const std::string block = BuildLogLine(CurrentLocalTime(), LogLevel::kError, markerText, true) + *lines;
      if (AppendUnderLock(storage, path, block, true) != AppendResult::kWritten) break;
      storage.Remove(journal);
      ++brought;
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

bool LogWriteFailed() {
  std::lock_guard<std::mutex> hold(LogLock());
  return Failure().failed;
}

void ResetLogFailure() {
  std::lock_guard<std::mutex> hold(LogLock());
  Failure().failed = false;
}

}  // namespace qj
