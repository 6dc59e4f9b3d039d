#include "diag/log_block.h"

#include <algorithm>
#include <vector>

#include "diag/log_sink.h"
#include "diag/log_storage.h"
#include "platform/formatted_text.h"

namespace qj {
namespace {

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

}  // namespace

LogBlock* LogBlock::OnThisThread() { return CollectingBlock(); }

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
    HeldLog log;
    log.NoteFailure(journal_);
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

bool WriteJournalRecord(HeldLog& log, LogStorage& storage, const std::string& pending, const std::string& record,
                        std::string_view bytes) {
  switch (storage.Entry(pending)) {
    case EntryKind::kOther:
      log.Notice(LogNotice::kJournalLeftAlone, pending);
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

// The journal becomes a record that names the log's size before the block,
// then the block goes into the log and the record away. A process that ends
// in between leaves the record, and the next run finds the block, or the
// start of it, at that place in the log instead of adding it twice. When a
// line did not reach the journal, the record is written afresh from the
// block, and a journal that is not the log's own is left where it is.
bool LogBlock::Commit() {
  LogStorage& storage = CurrentLogStorage();
  HeldLog log;
  const std::string& path = log.path();
  if (path.empty()) return true;
  log.RotateIfNeeded(storage);
  const std::string record =
      journal_ + "." + std::to_string(storage.Size(path).value_or(0)) + kCommitSuffix;
  const bool recorded = journalWhole_ ? storage.Rename(journal_, record)
                                      : WriteJournalRecord(log, storage, journal_ + kPendingSuffix, record, lines_);
  // A journal that lacks lines is of no use once the record holds them all.
  const bool ownJournal = !journalWhole_ && storage.Entry(journal_) == EntryKind::kSingleNamedFile;
  if (recorded && ownJournal) storage.Remove(journal_);
  if (storage.Append(path, lines_, true) != AppendResult::kWritten) {
    log.NoteFailure(path);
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
  return FormatText("%04u%02u%02uT%02u%02u%02u%03u-p%03d", unsigned{runStart.year}, unsigned{runStart.month},
                    unsigned{runStart.day}, unsigned{runStart.hour}, unsigned{runStart.minute},
                    unsigned{runStart.second}, unsigned{runStart.milliseconds}, printer);
}

}  // namespace qj
