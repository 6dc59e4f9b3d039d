#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/local_time.h"

namespace qj {

// The process-wide log: one line per call, each appended to the file named by
// the settings and closed again, rotated to a single ".bak" once it has grown
// past kLogRotateBytes. Lines end with CR LF on every platform. No operation
// reports a failure to its caller or lets an exception out: a line that
// cannot be written is dropped whole (never a part of it), and the first
// such loss is said once (SetLogFailureReport).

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

// Writes what the system holds of the log to the disk, at the points where a
// printer's state changes for good. On a thread whose lines go into a block
// with a journal it does nothing: the journal is on the disk line by line.
void SyncLog();

// Called once, with the path, when the first line is lost (a file that
// cannot be opened, a full disk, a journal that cannot be written, a log
// that is a link or has a second name).
void SetLogFailureReport(std::function<void(const std::string& path)> report);

// What the log says besides a lost line, each at most once.
enum class LogNotice {
  kNotRotated,       // the log is past the limit but cannot become the backup: it is kept and grows on
  kJournalLeftAlone  // a file named like a journal is not one of the log's own: it is neither read nor removed
};
// Called with the log's path (kNotRotated) or the file's (kJournalLeftAlone)
// the first time each happens (since the start, or ResetLogFailure).
void SetLogNoticeReport(std::function<void(LogNotice notice, const std::string& path)> report);
// Whether a line was lost since the start (or ResetLogFailure, for tests,
// which also lets each notice be said again).
bool LogWriteFailed();
void ResetLogFailure();

// The journal of a block and the records of the block on its way into the
// log: "<log>.<tag>.journal", and "<log>.<tag>.journal.<size of the log
// before the block>.commit" or, made by the recovery of a later run,
// "<log>.<tag>.journal.<size>.r<n>.commit". A record holds exactly the bytes
// that go into the log at that place.
inline constexpr const char* kJournalSuffix = ".journal";
inline constexpr const char* kCommitSuffix = ".commit";

// While one exists on a thread, the lines that thread logs are kept, each
// built with the time at which it was logged, instead of being written; the
// block writes them together when it ends (or at Write), under the log's
// lock, after one rotation check, in one write, so that no other line comes
// between them. A printer updated beside others logs through one, and the
// log still reads printer after printer. A block opened inside another hands
// its lines on to the outer one.
//
// A block with a journal tag also writes each line, as it comes, to a
// journal beside the log and syncs it, so that no line is lost whatever
// ends the process: the next run brings what a journal holds into the log
// (RecoverInterruptedBlocks). The block's own write removes its journal.
class LogBlock {
 public:
  LogBlock();
  explicit LogBlock(const std::string& journalTag);
  ~LogBlock();
  LogBlock(const LogBlock&) = delete;
  LogBlock& operator=(const LogBlock&) = delete;

  // Writes the lines kept so far; the block goes on collecting.
  void Write();
  // Takes one line as built (BuildLogLine).
  void Take(const std::string& line);

 private:
  friend void WriteOpenBlocks();
  // Whether the lines are in the log.
  bool Commit();

  // Guards the lines and the journal against WriteOpenBlocks from another
  // thread.
  std::mutex mutex_;
  std::string lines_;
  LogBlock* outer_;
  std::string journal_;
  // Whether every line since the last write reached the journal.
  bool journalWhole_ = true;
};

// Writes what every thread's open outermost block holds so far, each as one
// block, and empties them (their journals with them); the blocks go on
// collecting. For a process that is about to be ended from outside (the end
// of the session on Windows), whose threads will not reach their blocks'
// ends.
void WriteOpenBlocks();

// A journal tag that sorts by the time the run began, then by printer:
// "20261217T193000123-p001".
std::string JournalTag(const LocalTime& runStart, int printer);

// Brings into the log, oldest first, the blocks whose process ended before
// it wrote them: each as one write, its journal's lines after one error
// line with markerText, unless a record shows that the block is in the log
// already (the rest of a block cut short is added after its start). Whenever
// it is itself ended, the next run ends its work: every line comes into the
// log once and whole. Only the log's own files are read, renamed or removed:
// regular files with a single name, named as the tool names them, holding
// lines in the log's layout; any other is left alone and said once. A log
// that is a link or has a second name takes nothing, and the journals wait.
// Returns how many blocks it brought in.
int RecoverInterruptedBlocks(const std::string& markerText);

}  // namespace qj
