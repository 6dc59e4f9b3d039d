#include "diag/log_file.h"

#include <cstdarg>

#include "platform/formatted_text.h"

namespace qj {

void WriteLogLine(LogLevel level, std::string_view text, bool withStamp) {
  try {
    const LocalTime now = CurrentLocalTime();  // the time of the call, not of a wait for the lock
    const std::string line = BuildLogLine(now, level, text, withStamp);
    if (LogBlock* block = LogBlock::OnThisThread()) {
      block->Take(line);
      return;
    }
    AppendToLog(line);
  } catch (...) {
    // Dropped; the lock and the file are released by their guards.
  }
}

void LogText(LogLevel level, std::string_view text) { WriteLogLine(level, text, level != LogLevel::kPlain); }

namespace {

void LogFormatted(LogLevel level, const char* format, va_list args) {
  try {
    LogText(level, FormatTextV(format, args));
  } catch (...) {
    // The log never fails towards its caller: the line is lost.
  }
}

}  // namespace

#define QJ_DEFINE_LOG_OPERATION(name, level) \
  void name(const char* format, ...) {       \
    va_list args;                            \
    va_start(args, format);                  \
    LogFormatted(level, format, args);       \
    va_end(args);                            \
  }

QJ_DEFINE_LOG_OPERATION(LogInfo, LogLevel::kInfo)
QJ_DEFINE_LOG_OPERATION(LogTrace, LogLevel::kTrace)
QJ_DEFINE_LOG_OPERATION(LogError, LogLevel::kError)
QJ_DEFINE_LOG_OPERATION(LogPlain, LogLevel::kPlain)

#undef QJ_DEFINE_LOG_OPERATION

void SyncLog() {
  // A thread's block is in its journal, which is on the disk line by line.
  if (LogBlock::OnThisThread() != nullptr) return;
  SyncLogFile();
}

}  // namespace qj
