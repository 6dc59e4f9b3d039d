// The log in a folder that others write too: links and second names planted
// in place of the log, its backup or its journals; a backup that cannot be
// replaced; the folder's entry of a log the run creates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "diag/log_file.h"
#include "diag/log_storage.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

namespace qj {
namespace shared_folder {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

const LocalTime kRunStart{2026, 12, 17, 19, 30, 0, 123};
const std::string kJournalLine = "2026/12/17 19:30:00.500  [I]iSerial : A start\r\n";

// The platform's storage, noting each folder sync with whether the file it
// is for stood in the folder by then; a move can be made to fail, as in a
// folder whose entries cannot be replaced.
class WatchedStorage final : public LogStorage {
 public:
  bool SyncFolder(const std::string& path) override {
    folderSyncs.emplace_back(fs::path(path).filename().string(), fs::exists(fs::symlink_status(path)));
    return LogStorage::SyncFolder(path);
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return !failRenames && LogStorage::Rename(from, to);
  }

  std::vector<std::pair<std::string, bool>> folderSyncs;
  bool failRenames = false;
};

// What stands in a folder tree, seen without following links: each entry's
// kind, link target or content, and its number of names.
std::map<std::string, std::string> Snapshot(const fs::path& root, const std::vector<std::string>& skipped = {}) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    if (std::any_of(skipped.begin(), skipped.end(), [&](const std::string& skip) {
          return fs::path(skip).lexically_normal() == path.lexically_normal();
        })) {
      continue;
    }
    const fs::file_status status = fs::symlink_status(path);
    std::string what;
    if (fs::is_symlink(status)) {
      what = "link to " + fs::read_symlink(path).string();
    } else if (fs::is_directory(status)) {
      what = "folder";
    } else {
      what = "file of " + std::to_string(fs::hard_link_count(path)) + " names: " + test::ReadFile(path.string());
    }
    entries[path.lexically_relative(root).string()] = what;
  }
  return entries;
}

class SharedFolderTest : public testing::Test {
 public:
  std::string JournalPathFor(int printer) const { return JournalPath(printer); }
  std::string LogPath() const { return log_; }

 protected:
  void SetUp() override {
    fs::create_directory(shared_);
    fs::create_directory(outside_);
    test::WriteFile(secret_, "a file only root may read\n");
    test::WriteFile(dir_ / "DLQJ417.ini", "[Main]\nLogFilePath=" + log_ + "\n");
    LoadLogFilePath(dir_ / "dlqj417");
    UseLogStorage(&storage_);
    ResetLogFailure();
    SetLogFailureReport([this](const std::string& path) { lost_.push_back(path); });
    SetLogNoticeReport([this](LogNotice notice, const std::string& path) { notices_.emplace_back(notice, path); });
  }
  void TearDown() override {
    SetLogNoticeReport(nullptr);
    SetLogFailureReport(nullptr);
    UseLogStorage(nullptr);
    ResetLogFailure();
  }

  std::string JournalPath(int printer) const { return log_ + "." + JournalTag(kRunStart, printer) + ".journal"; }
  // The snapshot of the whole tree but for the entries named.
  std::map<std::string, std::string> SnapshotBut(std::initializer_list<std::string> skipped) const {
    return Snapshot(dir_.path(), skipped);
  }

  test::TempDir dir_;
  std::string shared_ = dir_ / "shared";
  std::string outside_ = dir_ / "outside";
  std::string log_ = shared_ + "/DLQJ417.log";
  std::string backup_ = log_ + ".bak";
  std::string secret_ = outside_ + "/secret";
  WatchedStorage storage_;
  std::vector<std::string> lost_;
  std::vector<std::pair<LogNotice, std::string>> notices_;
};

// ------------------------------------------------ the folder's entry

struct FolderSyncCase {
  const char* name;
  std::uintmax_t logBefore;  // 0: no log yet
  std::vector<std::pair<std::string, bool>> syncs;
};

class LogFolderSyncTest : public SharedFolderTest, public testing::WithParamInterface<FolderSyncCase> {};

// A power cut must not take away a log that the run created: its folder is
// synced once it stands there, and only then; a log that was there already
// needs no sync of its folder.
TEST_P(LogFolderSyncTest, IsSyncedOnceWhenTheRunCreatesTheLog) {
  const FolderSyncCase& c = GetParam();
  if (c.logBefore > 0) {
    test::WriteFile(log_, "old\r\n");
    fs::resize_file(log_, c.logBefore);
  }
  for (int i = 0; i < 3; ++i) LogInfo("line %d", i);
  SyncLog();
  EXPECT_EQ(storage_.folderSyncs, c.syncs);
  EXPECT_THAT(lost_, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Logs, LogFolderSyncTest,
                         testing::Values(FolderSyncCase{"NoLogYet", 0, {{"DLQJ417.log", true}}},
                                         FolderSyncCase{"ALogThere", 5, {}},
                                         FolderSyncCase{"ALogThatTheRotationMoves", 10485761, {{"DLQJ417.log", true}}}),
                         [](const testing::TestParamInfo<FolderSyncCase>& info) { return info.param.name; });

TEST_F(SharedFolderTest, AJournalAndTheLogItsBlockCreatesHaveTheirFolderSynced) {
  {
    LogBlock block(JournalTag(kRunStart, 1));
    LogInfo("iSerial : %s start", "A");
    LogInfo("iSerial : %s end", "A");
  }
  const std::string journal = fs::path(JournalPath(1)).filename().string();
  EXPECT_THAT(storage_.folderSyncs, ElementsAre(Pair(journal, true), Pair("DLQJ417.log", true)));
}

// ------------------------------------------------ a backup that cannot be replaced

struct UnmovableCase {
  const char* name;
  std::function<void(const SharedFolderTest&, const std::string& backup, const std::string& secret)> plant;
  bool renamesFail;
};

class UnmovableBackupTest : public SharedFolderTest, public testing::WithParamInterface<UnmovableCase> {};

// The log past its limit stays where it is and goes on taking lines when its
// backup is not a plain file of the log's own or the move fails; the first
// time is said, once; the backup and whatever it leads to stay as they were.
TEST_P(UnmovableBackupTest, KeepsTheLogAndSaysSoOnce) {
  const UnmovableCase& c = GetParam();
  c.plant(*this, backup_, secret_);
  storage_.failRenames = c.renamesFail;
  test::WriteFile(log_, "old first line\r\n");
  fs::resize_file(log_, 10485761);
  const auto before = SnapshotBut({log_});

  LogInfo("%s", "one");
  LogInfo("%s", "two");

  const std::string log = test::ReadFile(log_);
  EXPECT_EQ(log.substr(0, 16), "old first line\r\n") << "the log was not kept";
  ASSERT_GT(log.size(), 10485761u);
  EXPECT_THAT(log.substr(10485761), testing::MatchesRegex(".*\\[I\\]one\r\n.*\\[I\\]two\r\n"));
  EXPECT_EQ(SnapshotBut({log_}), before);
  EXPECT_THAT(notices_, ElementsAre(Pair(LogNotice::kNotRotated, log_)));
  EXPECT_THAT(lost_, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Backups, UnmovableBackupTest,
    testing::Values(
        UnmovableCase{"AFolder",
                      [](const SharedFolderTest&, const std::string& backup, const std::string&) {
                        fs::create_directory(backup);
                        test::WriteFile(backup + "/keep", "k");
                      },
                      false},
        UnmovableCase{"AnEmptyFolder",
                      [](const SharedFolderTest&, const std::string& backup, const std::string&) {
                        fs::create_directory(backup);
                      },
                      false},
#ifndef _WIN32
        UnmovableCase{"ALinkToAnotherFile",
                      [](const SharedFolderTest&, const std::string& backup, const std::string& secret) {
                        fs::create_symlink(secret, backup);
                      },
                      false},
        UnmovableCase{"ALinkToNothing",
                      [](const SharedFolderTest&, const std::string& backup, const std::string& secret) {
                        fs::create_symlink(secret + ".none", backup);
                      },
                      false},
        UnmovableCase{"ASecondNameOfAnotherFile",
                      [](const SharedFolderTest&, const std::string& backup, const std::string& secret) {
                        fs::create_hard_link(secret, backup);
                      },
                      false},
#endif
        UnmovableCase{"AMoveThatFails", [](const SharedFolderTest&, const std::string&, const std::string&) {},
                      true},
        UnmovableCase{"AnOldBackupAndAMoveThatFails",
                      [](const SharedFolderTest&, const std::string& backup, const std::string&) {
                        test::WriteFile(backup, "ancient backup\r\n");
                      },
                      true}),
    [](const testing::TestParamInfo<UnmovableCase>& info) { return std::string(info.param.name); });

#ifndef _WIN32
// ------------------------------------------------ the log planted

struct PlantedLogCase {
  const char* name;
  std::function<void(const std::string& log, const std::string& secret)> plant;
};

class PlantedLogTest : public SharedFolderTest, public testing::WithParamInterface<PlantedLogCase> {};

// A log that is a link or has a second name takes no line, whatever it
// leads to, and is not moved even past the limit; the loss is said as any
// lost line is, and nothing in the folder or outside it changes.
TEST_P(PlantedLogTest, TakesNoLineAndTouchesNothing) {
  GetParam().plant(log_, secret_);
  test::WriteFile(JournalPath(1), kJournalLine);
  const auto before = Snapshot(dir_.path());

  EXPECT_EQ(RecoverInterruptedBlocks("marker"), 0);
  LogInfo("%s", "one");
  {
    LogBlock block;
    LogInfo("%s", "two");
  }
  SyncLog();

  EXPECT_EQ(Snapshot(dir_.path()), before);
  EXPECT_THAT(lost_, ElementsAre(log_));
}

INSTANTIATE_TEST_SUITE_P(
    Logs, PlantedLogTest,
    testing::Values(PlantedLogCase{"ALinkToAnotherFile",
                                   [](const std::string& log, const std::string& secret) {
                                     fs::create_symlink(secret, log);
                                   }},
                    PlantedLogCase{"ALinkToAFilePastTheLimit",
                                   [](const std::string& log, const std::string& secret) {
                                     fs::resize_file(secret, 10485761);
                                     fs::create_symlink(secret, log);
                                   }},
                    PlantedLogCase{"ALinkToNothing",
                                   [](const std::string& log, const std::string& secret) {
                                     fs::create_symlink(secret + ".none", log);
                                   }},
                    PlantedLogCase{"ASecondNameOfAnotherFile",
                                   [](const std::string& log, const std::string& secret) {
                                     fs::create_hard_link(secret, log);
                                   }},
                    PlantedLogCase{"ASecondNamePastTheLimit",
                                   [](const std::string& log, const std::string& secret) {
                                     fs::resize_file(secret, 10485761);
                                     fs::create_hard_link(secret, log);
                                   }},
                    PlantedLogCase{"ALinkToAFolder", [](const std::string& log, const std::string& secret) {
                                     fs::create_directory_symlink(fs::path(secret).parent_path(), log);
                                   }}),
    [](const testing::TestParamInfo<PlantedLogCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------ journals planted

struct PlantedJournalCase {
  const char* name;
  std::function<std::string(const SharedFolderTest&, const std::string& secret)> plant;  // returns the file planted
};

class PlantedJournalTest : public SharedFolderTest, public testing::WithParamInterface<PlantedJournalCase> {};

// A file named like a journal that is not one of the log's own is neither
// read nor removed nor renamed, and is said once; a true journal beside it
// still comes into the log.
TEST_P(PlantedJournalTest, IsLeftAloneAndSaidOnce) {
  const std::string planted = GetParam().plant(*this, secret_);
  test::WriteFile(JournalPath(7), kJournalLine);
  const auto before = SnapshotBut({log_, JournalPath(7)});

  EXPECT_EQ(RecoverInterruptedBlocks("marker"), 1);
  EXPECT_EQ(RecoverInterruptedBlocks("marker"), 0);

  EXPECT_EQ(SnapshotBut({log_, JournalPath(7)}), before);
  EXPECT_FALSE(fs::exists(JournalPath(7)));
  const std::string log = test::ReadFile(log_);
  const std::string brought = "[E]marker\r\n" + kJournalLine;
  EXPECT_EQ(log.size(), 25 + brought.size()) << log;
  EXPECT_TRUE(log.ends_with(brought)) << log;
  EXPECT_THAT(notices_, ElementsAre(Pair(LogNotice::kJournalLeftAlone, planted)));
  EXPECT_THAT(lost_, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Journals, PlantedJournalTest,
    testing::Values(
        PlantedJournalCase{"ALinkToAnotherFile",
                           [](const SharedFolderTest& t, const std::string& secret) {
                             const std::string path = t.JournalPathFor(1);
                             fs::create_symlink(secret, path);
                             return path;
                           }},
        PlantedJournalCase{"ASecondNameOfAnotherFile",
                           [](const SharedFolderTest& t, const std::string& secret) {
                             const std::string path = t.JournalPathFor(1);
                             fs::create_hard_link(secret, path);
                             return path;
                           }},
        PlantedJournalCase{"ARecordThatIsALink",
                           [](const SharedFolderTest& t, const std::string& secret) {
                             const std::string path = t.JournalPathFor(1) + ".0.commit";
                             fs::create_symlink(secret, path);
                             return path;
                           }},
        PlantedJournalCase{"ARecoveryRecordWithASecondName",
                           [](const SharedFolderTest& t, const std::string& secret) {
                             const std::string path = t.JournalPathFor(1) + ".0.r1.commit";
                             fs::create_hard_link(secret, path);
                             return path;
                           }},
        PlantedJournalCase{"AFileThatHoldsNoLogLines",
                           [](const SharedFolderTest& t, const std::string&) {
                             const std::string path = t.JournalPathFor(1);
                             test::WriteFile(path, "a file only root may read\n");
                             return path;
                           }},
        PlantedJournalCase{"ANameTheToolDoesNotGive",
                           [](const SharedFolderTest& t, const std::string&) {
                             const std::string path = t.LogPath() + ".notes.journal";
                             test::WriteFile(path, kJournalLine);
                             return path;
                           }},
        PlantedJournalCase{"AFileTooLargeForAJournal",
                           [](const SharedFolderTest& t, const std::string&) {
                             const std::string path = t.JournalPathFor(1);
                             std::string lines;
                             while (lines.size() <= (1u << 20)) lines += kJournalLine;
                             test::WriteFile(path, lines);
                             return path;
                           }},
        PlantedJournalCase{"AFolder",
                           [](const SharedFolderTest& t, const std::string&) {
                             const std::string path = t.JournalPathFor(1);
                             fs::create_directory(path);
                             return path;
                           }}),
    [](const testing::TestParamInfo<PlantedJournalCase>& info) { return std::string(info.param.name); });

// Two files left alone are said once, with the first.
TEST_F(SharedFolderTest, FilesLeftAloneAreSaidOnce) {
  fs::create_symlink(secret_, JournalPath(1));
  fs::create_hard_link(secret_, JournalPath(2));
  EXPECT_EQ(RecoverInterruptedBlocks("marker"), 0);
  EXPECT_EQ(RecoverInterruptedBlocks("marker"), 0);
  EXPECT_THAT(notices_, ElementsAre(Pair(LogNotice::kJournalLeftAlone, JournalPath(1))));
  EXPECT_FALSE(fs::exists(log_)) << "nothing was brought in, so nothing was written";
}

// A block whose journal name is taken by a link writes its lines into the
// log all the same, through a record of its own, and leaves the link.
TEST_F(SharedFolderTest, ABlockWhoseJournalIsALinkLeavesIt) {
  fs::create_symlink(secret_, JournalPath(3));
  const auto before = SnapshotBut({log_});
  {
    LogBlock block(JournalTag(kRunStart, 3));
    LogInfo("iSerial : %s start", "C");
    LogInfo("iSerial : %s end", "C");
  }
  EXPECT_EQ(SnapshotBut({log_}), before);
  EXPECT_THAT(test::ReadFile(log_), testing::MatchesRegex(".*C start\r\n.*C end\r\n"));
  EXPECT_THAT(lost_, ElementsAre(JournalPath(3))) << "the journal's loss is said";
}

// A file in the way of the record that recovery writes first is not written
// through: the journal waits for the next run.
TEST_F(SharedFolderTest, APendingRecordThatIsALinkIsNotWrittenThrough) {
  test::WriteFile(JournalPath(4), kJournalLine);
  fs::create_symlink(secret_, JournalPath(4) + ".new");
  const auto before = SnapshotBut({log_});
  EXPECT_EQ(RecoverInterruptedBlocks("marker"), 0);
  EXPECT_EQ(SnapshotBut({log_}), before);
  EXPECT_THAT(notices_, ElementsAre(Pair(LogNotice::kJournalLeftAlone, JournalPath(4) + ".new")));
}
#endif

}  // namespace
}  // namespace shared_folder
}  // namespace qj
