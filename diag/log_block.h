#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/local_time.h"

namespace qj {

class HeldLog;
class LogStorage;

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

  // The block that the calling thread's lines go into, if it has one open:
  // the innermost. Each thread's blocks are its own, so that the printers
  // updated side by side need not hand a block down their calls.
  static LogBlock* OnThisThread();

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

// Where a record is written before it takes its name: "<journal>.new".
inline constexpr const char* kPendingSuffix = ".new";

// Writes bytes as the record's content under the pending name first, so
// that a record is either whole or absent. A pending file in the way that is
// not the log's own is left alone (and said), and nothing is recorded. For
// the block's commit and the recovery, under the log's lock.
bool WriteJournalRecord(HeldLog& log, LogStorage& storage, const std::string& pending, const std::string& record,
                        std::string_view bytes);

}  // namespace qj
