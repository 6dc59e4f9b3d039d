#include "diag/log_sink.h"

#include <optional>

#include "diag/log_storage.h"
#include "diag/settings_file.h"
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

}  // namespace

HeldLog::HeldLog() : hold_(LogLock()) {}

const std::string& HeldLog::path() const { return LogPathStorage(); }

void HeldLog::NoteFailure(const std::string& path) {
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

void HeldLog::Notice(LogNotice notice, const std::string& path) {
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

// The move is one rename that replaces the old backup. A backup that is not
// a plain file of the log's own (a folder, a link, a file with a second
// name) is not replaced; then, or when the move fails, the log is kept and
// goes on growing, and the first time is said. A log that is itself a link
// or has a second name has no size here and is never moved.
void HeldLog::RotateIfNeeded(LogStorage& storage) {
  const std::string& log = path();
  const std::optional<std::uint64_t> size = storage.Size(log);
  if (!size || *size <= kLogRotateBytes) return;

  const std::string backup = log + ".bak";
  if (storage.Entry(backup) == EntryKind::kOther || !storage.Rename(log, backup)) {
    Notice(LogNotice::kNotRotated, log);
  }
}

void AppendToLog(const std::string& lines) {
  HeldLog log;
  if (log.path().empty()) return;
  LogStorage& storage = CurrentLogStorage();
  log.RotateIfNeeded(storage);
  // A write that fails leaves no part of the lines.
  if (storage.Append(log.path(), lines, false) != AppendResult::kWritten) log.NoteFailure(log.path());
}

void SyncLogFile() {
  HeldLog log;
  if (log.path().empty()) return;
  if (CurrentLogStorage().Size(log.path()) && !CurrentLogStorage().Sync(log.path())) log.NoteFailure(log.path());
}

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
