// Journals brought into the log by processes that are killed while they do
// it: whenever the kill comes, the next run ends the work, and every line of
// the block stands in the log once and whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diag/log_file.h"
#include "diag/log_storage.h"
#include "tests/support/temp_dir.h"

namespace qj {
namespace killed_recovery {
namespace {

namespace fs = std::filesystem;

const LocalTime kRunStart{2026, 12, 17, 19, 30, 0, 123};
constexpr const char* kMarker = "Lines of an earlier run that ended before it could write them:";

enum class KillAt { kBefore, kMidway, kAfter };

// The platform's storage, which ends its process with SIGKILL at its n-th
// step that changes the disk: before the step, after it, or for an append
// after the first half of its bytes went out.
class KillingStorage final : public LogStorage {
 public:
  KillingStorage(int step, KillAt at) : countdown_(step), at_(at) {}

  AppendResult Append(const std::string& path, std::string_view bytes, bool sync) override {
    return Step<AppendResult>([&] { return LogStorage::Append(path, bytes, sync); },
                              [&] { LogStorage::Append(path, bytes.substr(0, bytes.size() / 2), false); });
  }
  bool Sync(const std::string& path) override {
    return Step<bool>([&] { return LogStorage::Sync(path); });
  }
  bool SyncFolder(const std::string& path) override {
    return Step<bool>([&] { return LogStorage::SyncFolder(path); });
  }
  bool Remove(const std::string& path) override {
    return Step<bool>([&] { return LogStorage::Remove(path); });
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return Step<bool>([&] { return LogStorage::Rename(from, to); });
  }

 private:
  template <typename Result>
  Result Step(const std::function<Result()>& step, const std::function<void()>& half = nullptr) {
    if (--countdown_ != 0) return step();
    if (at_ == KillAt::kMidway && half) half();
    if (at_ == KillAt::kBefore || at_ == KillAt::kMidway) kill(getpid(), SIGKILL);
    const Result result = step();
    kill(getpid(), SIGKILL);
    return result;
  }

  int countdown_;
  KillAt at_;
};

// Runs work in a child process; true when the child was killed, false when
// it finished.
bool KilledInChild(const std::function<void()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    work();
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The log's lines, whole ones only; a piece without its CR LF at the end is
// returned as it is, so that the checks see it.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos) + " <cut>");
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

class KilledRecoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(folder_);
    test::WriteFile(dir_ / "DLQJ417.ini", "[Main]\nLogFilePath=" + log_ + "\n");
    LoadLogFilePath(dir_ / "dlqj417");
    ResetLogFailure();
  }
  void TearDown() override {
    UseLogStorage(nullptr);
    ResetLogFailure();
  }

  std::string JournalPath(int printer) const { return log_ + "." + JournalTag(kRunStart, printer) + ".journal"; }

  // The block's lines, each unique.
  static std::vector<std::string> BlockLines(int count, std::size_t padding) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "2026/12/17 19:30:%02d.%03d  [T]line %06d ", i / 1000 % 60, i % 1000, i);
      lines.push_back(line + std::string(padding, 'x'));
    }
    return lines;
  }
  void ClearFolder() {
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
  }
  std::vector<std::string> FilesBesideTheLog() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().string() != log_) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The log holds the start line, then, behind `markers` marker lines, the
  // first `present` lines of the block, each once and whole and in order,
  // and nothing else; no file of the block is left.
  void ExpectBlockOnce(const std::vector<std::string>& block, std::size_t present, int markers,
                       const std::string& where) {
    EXPECT_THAT(FilesBesideTheLog(), testing::IsEmpty()) << where;
    const std::string text = test::ReadFile(log_);
    // The quick look first: the start line, the markers, the block's text.
    const std::string markerEnd = std::string("[E]") + kMarker + "\r\n";
    bool same = text.starts_with(std::string(kStartLine) + "\r\n");
    std::size_t at = std::string(kStartLine).size() + 2;
    for (int i = 0; same && i < markers; ++i) {
      same = text.size() >= at + 25 + markerEnd.size() && text.compare(at + 25, markerEnd.size(), markerEnd) == 0;
      at += 25 + markerEnd.size();
    }
    if (same) {
      std::string expected;
      for (std::size_t i = 0; i < present; ++i) expected += block[i] + "\r\n";
      if (text.size() == at + expected.size() && text.compare(at, expected.size(), expected) == 0) return;
    }
    const std::vector<std::string> lines = LinesOf(text);
    std::vector<std::string> expected = {kStartLine};
    for (int i = 0; i < markers; ++i) expected.push_back("<marker>");
    expected.insert(expected.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(present));
    std::vector<std::string> seen;
    for (const std::string& line : lines) {
      seen.push_back(line.size() > 28 && line.substr(25) == std::string("[E]") + kMarker ? "<marker>" : line);
    }
    if (seen != expected) {
      std::map<std::string, int> counts;
      for (const std::string& line : seen) ++counts[line];
      int doubled = 0;
      for (const auto& [line, count] : counts) doubled += count > 1 && line != "<marker>" ? 1 : 0;
      ADD_FAILURE() << where << ": " << seen.size() << " lines where " << expected.size() << " were meant, "
                    << doubled << " of them more than once; last: " << seen.back();
    } else {
      ADD_FAILURE() << where << ": the lines are those meant, but the log's bytes are not";
    }
  }

  static constexpr const char* kStartLine = "2026/12/17 19:40:00.000  [I]>>> start [dlqj417]";

  test::TempDir dir_;
  std::string folder_ = dir_ / "logs";
  std::string log_ = folder_ + "/DLQJ417.log";
};

constexpr KillAt kKillPoints[] = {KillAt::kBefore, KillAt::kMidway, KillAt::kAfter};
const char* Name(KillAt at) { return at == KillAt::kBefore ? "before" : at == KillAt::kMidway ? "midway" : "after"; }

// What an earlier run may leave, and how the block then stands in the log
// once it is brought in: how many marker lines go before it.
struct LeftBehind {
  const char* name;
  int markers;
  std::function<void(const KilledRecoveryTest&, const std::string& log, const std::string& journal,
                     const std::vector<std::string>& block)>
      make;
};

class KilledRecoveryMatrixTest : public KilledRecoveryTest, public testing::WithParamInterface<LeftBehind> {};

// Every step of a recovery that changes the disk, killed before it, halfway
// through it and after it, then the next recovery killed the same ways at
// each of its steps, then a recovery that runs to its end.
TEST_P(KilledRecoveryMatrixTest, EveryLineComesInOnceAndWholeWhereverTwoRunsAreKilled) {
  const LeftBehind& left = GetParam();
  const std::vector<std::string> block = BlockLines(40, 20);
  const std::string startLine = std::string(kStartLine) + "\r\n";
  int rounds = 0;
  for (int first = 1;; ++first) {
    bool firstEverKilled = false;
    for (KillAt firstAt : kKillPoints) {
      for (int second = 1;; ++second) {
        bool secondEverKilled = false;
        for (KillAt secondAt : kKillPoints) {
          ClearFolder();
          test::WriteFile(log_, startLine);
          left.make(*this, log_, JournalPath(1), block);
          const bool firstKilled = KilledInChild([&] {
            KillingStorage storage(first, firstAt);
            UseLogStorage(&storage);
            RecoverInterruptedBlocks(kMarker);
          });
          firstEverKilled = firstEverKilled || firstKilled;
          const bool secondKilled = firstKilled && KilledInChild([&] {
                                      KillingStorage storage(second, secondAt);
                                      UseLogStorage(&storage);
                                      RecoverInterruptedBlocks(kMarker);
                                    });
          secondEverKilled = secondEverKilled || secondKilled;
          RecoverInterruptedBlocks(kMarker);
          ++rounds;
          ExpectBlockOnce(block, block.size(), left.markers,
                          std::string(left.name) + ", killed at step " + std::to_string(first) + " " + Name(firstAt) +
                              (secondKilled ? ", then at step " + std::to_string(second) + " " + Name(secondAt) : ""));
          if (HasFailure()) return;
          if (!firstKilled) break;
        }
        if (!secondEverKilled) break;
      }
    }
    if (!firstEverKilled) break;
  }
  RecordProperty("rounds", rounds);
  std::printf("%s: %d rounds\n", left.name, rounds);
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, KilledRecoveryMatrixTest,
    testing::Values(
        LeftBehind{"AJournal", 1,
                   [](const KilledRecoveryTest&, const std::string&, const std::string& journal,
                      const std::vector<std::string>& block) { test::WriteFile(journal, Joined(block)); }},
        LeftBehind{"AJournalWithALineCutShort", 1,
                   [](const KilledRecoveryTest&, const std::string&, const std::string& journal,
                      const std::vector<std::string>& block) {
                     // The cut line is ended in the log, as it stands.
                     const std::string text = Joined(block);
                     test::WriteFile(journal, text.substr(0, text.size() - 2));
                   }},
        LeftBehind{"TheBlocksRecordWithNothingInTheLog", 1,
                   [](const KilledRecoveryTest&, const std::string& log, const std::string& journal,
                      const std::vector<std::string>& block) {
                     test::WriteFile(journal + "." + std::to_string(fs::file_size(log)) + ".commit", Joined(block));
                   }},
        LeftBehind{"TheBlocksRecordWithHalfOfItInTheLog", 0,
                   [](const KilledRecoveryTest&, const std::string& log, const std::string& journal,
                      const std::vector<std::string>& block) {
                     const std::string text = Joined(block);
                     test::WriteFile(journal + "." + std::to_string(fs::file_size(log)) + ".commit", text);
                     test::AppendFile(log, text.substr(0, text.size() / 2 + 7));
                   }},
        LeftBehind{"TheBlocksRecordWholeInTheLog", 0,
                   [](const KilledRecoveryTest&, const std::string& log, const std::string& journal,
                      const std::vector<std::string>& block) {
                     const std::string text = Joined(block);
                     test::WriteFile(journal + "." + std::to_string(fs::file_size(log)) + ".commit", text);
                     test::AppendFile(log, text);
                   }}),
    [](const testing::TestParamInfo<LeftBehind>& info) { return std::string(info.param.name); });

// The block's own write, killed at each of its steps (and before, at each
// line's way into the journal), then recoveries killed at each of theirs:
// the log holds the lines that reached the journal, or all of them once the
// block's write began, each once and whole.
TEST_F(KilledRecoveryTest, TheBlocksOwnWriteKilledAtEveryStepLeavesEachLineOnce) {
  const std::vector<std::string> block = BlockLines(6, 10);
  const int takeSteps = static_cast<int>(block.size()) + 1;  // each line's append, and the journal's folder sync
  int rounds = 0;
  for (int step = 1;; ++step) {
    bool everKilled = false;
    for (KillAt at : kKillPoints) {
      // A line goes into the journal in one short write, which a kill does
      // not cut; the block's write into the log is long and may be cut.
      if (at == KillAt::kMidway && step <= takeSteps) continue;
      for (int second = 1;; ++second) {
        bool secondEverKilled = false;
        for (KillAt secondAt : kKillPoints) {
          ClearFolder();
          test::WriteFile(log_, std::string(kStartLine) + "\r\n");
          const bool killed = KilledInChild([&] {
            KillingStorage storage(step, at);
            UseLogStorage(&storage);
            LogBlock journaled(JournalTag(kRunStart, 1));
            for (const std::string& line : block) journaled.Take(line + "\r\n");
          });
          everKilled = everKilled || killed;
          const bool secondKilled = killed && KilledInChild([&] {
                                      KillingStorage storage(second, secondAt);
                                      UseLogStorage(&storage);
                                      RecoverInterruptedBlocks(kMarker);
                                    });
          secondEverKilled = secondEverKilled || secondKilled;
          RecoverInterruptedBlocks(kMarker);
          ++rounds;
          // A line is kept once its append to the journal began; one killed
          // before it never was.
          // Step 1 is the first line's append, step 2 the journal's folder
          // sync within it, step k the append of line k - 1.
          const std::size_t lines = step > takeSteps || !killed ? block.size()
                                    : step <= 2 ? (at == KillAt::kBefore && step == 1 ? 0 : 1)
                                    : static_cast<std::size_t>(at == KillAt::kBefore ? step - 2 : step - 1);
          const std::string where = "killed at step " + std::to_string(step) + " " + Name(at) +
                                    (secondKilled ? ", then at " + std::to_string(second) + " " + Name(secondAt) : "");
          const std::string text = test::ReadFile(log_);
          // Whether the block came in behind a marker depends on where the
          // kill came; the lines do not.
          const int markers = text.find(kMarker) == std::string::npos ? 0 : 1;
          ExpectBlockOnce(block, lines, markers, where);
          if (HasFailure()) return;
          if (!killed) break;
        }
        if (!secondEverKilled) break;
      }
    }
    if (!everKilled) break;
  }
  std::printf("%d rounds\n", rounds);
}

// The real thing, timed: a process bringing in an 800 KB journal with the
// platform's own storage is killed with SIGKILL at moments spread from its
// start to past its end, then a recovery runs to its end. The kills land
// where the clock puts them; what is checked is only the log.
TEST_F(KilledRecoveryTest, AJournalOf800KilobytesKilledAtSpreadMomentsComesInOnce) {
  constexpr int kRounds = 320;
  const std::vector<std::string> block = BlockLines(12500, 20);
  const std::string journal = Joined(block);
  ASSERT_GT(journal.size(), 750000u);
  const std::string startLine = std::string(kStartLine) + "\r\n";
  const auto prepare = [&] {
    ClearFolder();
    test::WriteFile(log_, startLine);
    test::WriteFile(JournalPath(1), journal);
  };
  // How long a recovery takes here, to spread the kills over it.
  prepare();
  const auto began = std::chrono::steady_clock::now();
  ASSERT_FALSE(KilledInChild([] { RecoverInterruptedBlocks(kMarker); }));
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  ExpectBlockOnce(block, block.size(), 1, "a recovery not killed");

  std::map<std::string, int> leftAtKill;
  for (int round = 0; round < kRounds; ++round) {
    prepare();
    const pid_t child = fork();
    if (child == 0) {
      RecoverInterruptedBlocks(kMarker);
      _exit(0);
    }
    const long delay = static_cast<long>(took.count() * 12 / 10 * round / kRounds);
    const timespec pause{delay / 1000000, delay % 1000000 * 1000};
    nanosleep(&pause, nullptr);
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    std::string state = WIFSIGNALED(status) ? "killed with " : "ended with ";
    for (const std::string& name : FilesBesideTheLog()) state += name.substr(name.find(".journal")) + " ";
    const std::uintmax_t logSize = fs::file_size(log_);
    state += logSize == startLine.size() ? "(log without the block)"
             : logSize < startLine.size() + journal.size() + 2 + std::string(kMarker).size() + 28
                 ? "(log with part of the block)"
                 : "(log with the block)";
    ++leftAtKill[state];
    RecoverInterruptedBlocks(kMarker);
    ExpectBlockOnce(block, block.size(), 1, "round " + std::to_string(round) + ", " + state);
    if (HasFailure()) return;
  }
  std::printf("a recovery takes %lld us; %d rounds:\n", static_cast<long long>(took.count()), kRounds);
  for (const auto& [state, count] : leftAtKill) std::printf("  %4d %s\n", count, state.c_str());
}

}  // namespace
}  // namespace killed_recovery
}  // namespace qj
#endif
