#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace qj {

class LogStorage;

// Where the log's lines go: the process-wide path and lock, and whether a
// line was lost. Each append opens the file named by the settings, rotates
// it to a single ".bak" once it has grown past kLogRotateBytes, writes the
// lines whole in one write and closes it again. No operation reports a
// failure to its caller or lets an exception out: lines that cannot be
// written are dropped whole (never a part of them), and the first such loss
// is said once (SetLogFailureReport).

inline constexpr std::uint64_t kLogRotateBytes = 10485760;  // a larger file is rotated
inline constexpr const char* kDefaultLogFilePath = "./DLQJ417.log";
inline constexpr std::size_t kLogPathBufferSize = 256;       // paths are cut to 255 characters

// Reads "LogFilePath" of section "Main" from the settings file beside
// modulePath (default "./DLQJ417.log", also for an empty value, cut to 255
// characters) and makes it the log's path for the rest of the process.
void LoadLogFilePath(const std::string& modulePath);

// The log's current path; empty until LoadLogFilePath has run.
std::string LogFilePath();

// Appends whole lines, as built, after the rotation check; nothing before
// LoadLogFilePath.
void AppendToLog(const std::string& lines);

// Writes what the system holds of the log file to the disk.
void SyncLogFile();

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

// The log's lock, held while it lives, for work that must find the path and
// the file unchanged over several steps (a block's commit, the recovery of
// blocks), with what may be done only under it.
class HeldLog {
 public:
  HeldLog();
  HeldLog(const HeldLog&) = delete;
  HeldLog& operator=(const HeldLog&) = delete;

  // Empty until LoadLogFilePath has run.
  const std::string& path() const;
  // The first lost line is said once.
  void NoteFailure(const std::string& path);
  // Each notice is said once.
  void Notice(LogNotice notice, const std::string& path);
  // Once the file has grown past the limit it becomes the one backup.
  void RotateIfNeeded(LogStorage& storage);

 private:
  std::lock_guard<std::mutex> hold_;
};

}  // namespace qj
