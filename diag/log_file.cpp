#include "diag/log_file.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "diag/settings_file.h"
#include "platform/append_file.h"
#include "platform/file_operations.h"
#include "platform/private_profile.h"

namespace qj {
namespace {

// Process-wide state: the lock and the path. Both are created on first use
// and never destroyed, so a line logged during static destruction is safe.
std::mutex& LogLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::string& LogPathStorage() {
  static std::string* path = new std::string;
  return *path;
}

// The lines of the calling thread's open LogBlock, if it has one.
std::string*& CollectedLines() {
  thread_local std::string* lines = nullptr;
  return lines;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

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
void RotateIfNeeded(const std::string& path) {
  const std::optional<std::uint64_t> size = FileSize(path);
  if (!size || *size <= kLogRotateBytes) return;

  const std::string backup = path + ".bak";
  if (RemoveFile(backup) == FileRemoval::kFailed) {
    RemoveFile(path);
    return;
  }
  if (!RenameFile(path, backup)) RemoveFile(path);
}

// Appends whole lines to the log under its lock, after the rotation check,
// in one write; dropped when the file cannot be opened.
void AppendToLog(const std::string& lines) {
  std::lock_guard<std::mutex> hold(LogLock());
  const std::string& path = LogPathStorage();
  if (path.empty()) return;
  RotateIfNeeded(path);
  std::unique_ptr<std::FILE, FileCloser> file(OpenFileForAppend(path));
  if (!file) return;
  // Unbuffered, so all of it goes out in one write to the append-mode file.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  std::fwrite(lines.data(), 1, lines.size(), file.get());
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
    line.assign(27, ' ');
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
    if (std::string* collected = CollectedLines()) {
      *collected += line;
      return;
    }
    AppendToLog(line);
  } catch (...) {
    // Dropped; the lock and the file are released by their guards.
  }
}

LogBlock::LogBlock() : outer_(CollectedLines()) { CollectedLines() = &lines_; }

LogBlock::~LogBlock() {
  Write();
  CollectedLines() = outer_;
}

void LogBlock::Write() {
  if (lines_.empty()) return;
  try {
    if (outer_ != nullptr) {
      *outer_ += lines_;
    } else {
      AppendToLog(lines_);
    }
  } catch (...) {
    // Dropped, as a line that cannot be written is.
  }
  lines_.clear();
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

std::string LogFilePath() {
  std::lock_guard<std::mutex> hold(LogLock());
  return LogPathStorage();
}

}  // namespace qj
