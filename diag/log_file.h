#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/local_time.h"

namespace qj {

// The process-wide log: one line per call, each appended to the file named by
// the settings and closed again, rotated to a single ".bak" once it has grown
// past kLogRotateBytes. Lines end with CR LF on every platform. No operation
// reports a failure or lets an exception out: a line that cannot be written
// is dropped.

// The level codes of the four log operations. WriteLogLine takes any other
// 32-bit code too and marks its line "[U]".
enum class LogLevel : std::int32_t {
  kInfo = 0x400,
  kTrace = 0x800,
  kError = 0x1000,
  kPlain = 0x2000,
};

inline constexpr std::uint64_t kLogRotateBytes = 10485760;  // a larger file is rotated
inline constexpr const char* kDefaultLogFilePath = "./DLQJ417.log";
inline constexpr std::size_t kLogPathBufferSize = 256;       // paths are cut to 255 characters

#define QJ_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))

void LogInfo(const char* format, ...) QJ_PRINTF_FORMAT;
void LogTrace(const char* format, ...) QJ_PRINTF_FORMAT;
void LogError(const char* format, ...) QJ_PRINTF_FORMAT;
void LogPlain(const char* format, ...) QJ_PRINTF_FORMAT;

#undef QJ_PRINTF_FORMAT

// Writes one line, in the time-stamped layout or in the one without stamp.
void WriteLogLine(LogLevel level, const std::string& text, bool withStamp);

// "[I]", "[T]", "[E]", three blanks for plain, "[U]" for any other level.
std::string LevelMark(LogLevel level);

// The line as it goes into the file, CR LF included; CR and LF inside the
// text become "<CR>" and "<LF>".
std::string BuildLogLine(const LocalTime& time, LogLevel level, std::string_view text, bool withStamp);

// Reads "LogFilePath" of section "Main" from the settings file beside
// modulePath (default "./DLQJ417.log", also for an empty value, cut to 255
// characters) and makes it the log's path for the rest of the process.
void LoadLogFilePath(const std::string& modulePath);

// The log's current path; empty until LoadLogFilePath has run.
std::string LogFilePath();

// While one exists on a thread, the lines that thread logs are kept, each
// built with the time at which it was logged, instead of being written; the
// block writes them together when it ends (or at Write), under the log's
// lock, after one rotation check, in one write, so that no other line comes
// between them. A printer updated beside others logs through one, and the
// log still reads printer after printer. A block opened inside another hands
// its lines on to the outer one.
class LogBlock {
 public:
  LogBlock();
  ~LogBlock();
  LogBlock(const LogBlock&) = delete;
  LogBlock& operator=(const LogBlock&) = delete;

  // Writes the lines kept so far; the block goes on collecting.
  void Write();

 private:
  std::string lines_;
  std::string* outer_;
};

}  // namespace qj
