// What the log does when its storage fails, and the journals that keep the
// lines of printers updated side by side until their blocks are in the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "diag/log_file.h"
#include "diag/log_storage.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qj {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

const LocalTime kRunStart{2026, 12, 17, 19, 30, 0, 123};

// The platform's storage, with a disk that fills up after a given number of
// bytes: an append that would cross it fails whole, as the platform's take
// back does. Counts the syncs.
class FillingStorage final : public LogStorage {
 public:
  AppendResult Append(const std::string& path, std::string_view bytes, bool sync) override {
    if (written + bytes.size() > capacity) return AppendResult::kNotWritten;
    written += bytes.size();
    return LogStorage::Append(path, bytes, sync);
  }
  bool Sync(const std::string& path) override {
    ++syncs;
    return LogStorage::Sync(path);
  }

  std::size_t capacity = static_cast<std::size_t>(-1);
  std::size_t written = 0;
  int syncs = 0;
};

class LogDurabilityTest : public testing::Test {
 protected:
  void SetUp() override {
    UseLogStorage(&storage_);
    ResetLogFailure();
    SetLogFailureReport([this](const std::string& path) { reports_.push_back(path); });
    UsePath(log_);
  }
  void TearDown() override {
    SetLogFailureReport(nullptr);
    UseLogStorage(nullptr);
    ResetLogFailure();
  }

  void UsePath(const std::string& logPath) {
    test::WriteFile(dir_ / "DLQJ417.ini", "[Main]\nLogFilePath=" + logPath + "\n");
    LoadLogFilePath(dir_ / "dlqj417");
  }
  // The log's lines, each without its CR LF; every one must have it.
  std::vector<std::string> Lines(const std::string& path) const {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadFile(path));
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(!line.empty() && line.back() == '\r') << "a line without its CR LF: " << line;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  std::vector<std::string> Lines() const { return Lines(log_); }
  // The messages of the lines, without their stamps and marks.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const std::string& line : Lines()) messages.push_back(line.size() > 28 ? line.substr(28) : line);
    return messages;
  }
  std::vector<std::string> Journals() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".journal") != std::string::npos) names.push_back(name);
    }
    return names;
  }
  std::string JournalPath(int printer) const { return log_ + "." + JournalTag(kRunStart, printer) + ".journal"; }

  test::TempDir dir_;
  std::string log_ = dir_ / "DLQJ417.log";
  FillingStorage storage_;
  std::vector<std::string> reports_;
};

// ----------------------------------------------------------- failures

TEST_F(LogDurabilityTest, AFullDiskLosesWholeLinesAndIsSaidOnce) {
  LogInfo("first");
  storage_.capacity = storage_.written + 40;  // room for one more short line, not two
  LogInfo("second");
  LogInfo("third, which no longer fits");
  LogPlain("%s", "fourth");

  EXPECT_THAT(Messages(), ElementsAre("first", "second"));
  EXPECT_THAT(reports_, ElementsAre(log_));
  EXPECT_TRUE(LogWriteFailed());
}

TEST_F(LogDurabilityTest, AnUnwritablePlaceIsSaidOnceWithItsPath) {
  const std::string nowhere = dir_ / "missing/dir/x.log";
  UsePath(nowhere);
  LogInfo("one");
  LogError("%s", "two");

  EXPECT_THAT(reports_, ElementsAre(nowhere));
  EXPECT_TRUE(LogWriteFailed());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(LogDurabilityTest, ALogThatTakesEveryLineReportsNothing) {
  for (int i = 0; i < 5; ++i) LogInfo("line %d", i);
  SyncLog();
  EXPECT_THAT(reports_, IsEmpty());
  EXPECT_FALSE(LogWriteFailed());
  EXPECT_EQ(storage_.syncs, 1);
}

#ifndef _WIN32
// The platform's own append on a disk that fills up in the middle of a line
// (a file size limit stands in for the full disk): the part that went out is
// taken back, so the next line does not begin inside it.
TEST_F(LogDurabilityTest, APartialWriteOfThePlatformIsTakenBack) {
  UseLogStorage(nullptr);
  test::WriteFile(log_, "");
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    LogInfo("%s", "a line that fits");
    const rlimit limit{40, 40};
    setrlimit(RLIMIT_FSIZE, &limit);
    LogInfo("%s", "a line that is cut by the limit in its middle");
    _exit(LogWriteFailed() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut line was not seen as lost";
  UseLogStorage(&storage_);
  LogInfo("%s", "a line after it");
  EXPECT_THAT(Messages(), ElementsAre("a line that fits", "a line after it"));
}
#endif

// ----------------------------------------------------------- journals

TEST_F(LogDurabilityTest, AJournalHoldsEachLineAtOnceAndGoesWhenTheBlockIsWritten) {
  {
    LogBlock block(JournalTag(kRunStart, 2));
    LogInfo("iSerial : %s start", "B");
    EXPECT_THAT(test::ReadFile(JournalPath(2)), HasSubstr("[I]iSerial : B start\r\n"));
    LogInfo("iSerial : %s end", "B");
    EXPECT_FALSE(fs::exists(log_));
  }
  EXPECT_THAT(Messages(), ElementsAre("iSerial : B start", "iSerial : B end"));
  EXPECT_THAT(Journals(), IsEmpty());
  EXPECT_EQ(RecoverInterruptedBlocks("marker"), 0);
  EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(LogDurabilityTest, TheNextRunBringsInWhatAJournalHoldsOnceBehindTheMarker) {
  LogInfo(">>> start [dlqj417]");
  // What a process killed in the middle of two printers leaves.
  test::WriteFile(JournalPath(2), "2026/12/17 19:30:01.000  [I]iSerial : B start\r\n");
  test::WriteFile(JournalPath(1),
                  "2026/12/17 19:30:00.500  [I]iSerial : A start\r\n2026/12/17 19:30:02.000  [T]Change Loader Mode\r\n");

  EXPECT_EQ(RecoverInterruptedBlocks("Lines of an earlier run"), 2);
  EXPECT_EQ(RecoverInterruptedBlocks("Lines of an earlier run"), 0);

  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_THAT(lines[1], testing::EndsWith("[E]Lines of an earlier run"));
  EXPECT_EQ(lines[2], "2026/12/17 19:30:00.500  [I]iSerial : A start");
  EXPECT_EQ(lines[3], "2026/12/17 19:30:02.000  [T]Change Loader Mode");
  EXPECT_THAT(lines[4], testing::EndsWith("[E]Lines of an earlier run"));
  EXPECT_EQ(lines[5], "2026/12/17 19:30:01.000  [I]iSerial : B start");
  EXPECT_THAT(Journals(), IsEmpty());
}

TEST_F(LogDurabilityTest, ALineCutByAPowerLossStillEndsItsLine) {
  // Cut inside the text, and between the CR and the LF of its end.
  for (const char* cut :
       {"2026/12/17 19:30:00.500  [I]iSerial : A st", "2026/12/17 19:30:00.500  [I]iSerial : A st\r"}) {
    std::filesystem::remove(log_);
    test::WriteFile(JournalPath(1), cut);
    EXPECT_EQ(RecoverInterruptedBlocks("marker"), 1);
    LogInfo("next");
    EXPECT_THAT(Messages(), ElementsAre("marker", "iSerial : A st", "next")) << cut;
  }
}

struct CommitCase {
  const char* name;
  bool blockInLog;        // the process ended after the block's write
  std::string offset;     // as the record's name holds it; "" for the true one
  int broughtIn;
};

class CommitRecordTest : public LogDurabilityTest, public testing::WithParamInterface<CommitCase> {};

// A process that ends between renaming its journal to the commit record and
// removing that record: the block is or is not in the log at the place the
// record names. It is never lost; a record that does not name the block's
// place truly (which the tool never writes) brings it in once more rather
// than risk losing it.
TEST_P(CommitRecordTest, BringsTheBlockInUnlessTheLogHoldsItAtTheRecordedPlace) {
  const CommitCase& c = GetParam();
  const std::string block = "2026/12/17 19:30:00.500  [I]iSerial : A start\r\n2026/12/17 19:30:09.000  [I]iSerial : A end\r\n";
  LogInfo("before");
  const std::uint64_t size = fs::file_size(log_);
  if (c.blockInLog) test::AppendFile(log_, block);
  const std::string offset = c.offset.empty() ? std::to_string(size) : c.offset;
  test::WriteFile(JournalPath(1) + "." + offset + ".commit", block);

  EXPECT_EQ(RecoverInterruptedBlocks("marker"), c.broughtIn);

  std::vector<std::string> expected = {"before"};
  const auto addBlock = [&] {
    for (const char* line : {"iSerial : A start", "iSerial : A end"}) expected.emplace_back(line);
  };
  if (c.blockInLog) addBlock();
  if (c.broughtIn == 1) {
    expected.push_back("marker");
    addBlock();
  }
  EXPECT_THAT(Messages(), testing::ElementsAreArray(expected));
  EXPECT_THAT(Journals(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Records, CommitRecordTest,
    testing::Values(CommitCase{"InTheLog", true, "", 0}, CommitCase{"NotYetInTheLog", false, "", 1},
                    CommitCase{"AnOffsetThatDoesNotMatch", true, "3", 1},
                    CommitCase{"AnOffsetBeyondAnyLog", false, "99999999999999999999999", 1},
                    CommitCase{"NoNumberAtAll", false, "x1", 1}),
    [](const testing::TestParamInfo<CommitCase>& info) { return std::string(info.param.name); });

TEST_F(LogDurabilityTest, ABlockThatCannotBeWrittenLeavesItsJournalForTheNextRun) {
  {
    LogBlock block(JournalTag(kRunStart, 1));
    LogInfo("iSerial : %s start", "A");
    storage_.capacity = storage_.written;  // the disk is full when the block ends
  }
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_THAT(Journals(), ElementsAre(fs::path(JournalPath(1)).filename().string()));
  EXPECT_THAT(reports_, ElementsAre(log_));

  storage_.capacity = static_cast<std::size_t>(-1);
  EXPECT_EQ(RecoverInterruptedBlocks("marker"), 1);
  EXPECT_THAT(Messages(), ElementsAre("marker", "iSerial : A start"));
}

// A process about to be ended from outside writes what its threads' blocks
// hold so far; the blocks go on and write the rest when they end.
TEST_F(LogDurabilityTest, OpenBlocksOfOtherThreadsAreWrittenOnRequest) {
  std::mutex step;
  std::condition_variable changed;
  int stage = 0;
  std::thread printer([&] {
    LogBlock block(JournalTag(kRunStart, 1));
    LogInfo("iSerial : %s start", "A");
    std::unique_lock<std::mutex> hold(step);
    stage = 1;
    changed.notify_all();
    changed.wait(hold, [&] { return stage == 2; });
    LogInfo("iSerial : %s end", "A");
  });
  {
    std::unique_lock<std::mutex> hold(step);
    changed.wait(hold, [&] { return stage == 1; });
  }

  WriteOpenBlocks();
  EXPECT_THAT(Messages(), ElementsAre("iSerial : A start"));
  EXPECT_THAT(Journals(), IsEmpty()) << "what is in the log is no longer kept for the next run";

  {
    std::lock_guard<std::mutex> hold(step);
    stage = 2;
  }
  changed.notify_all();
  printer.join();
  EXPECT_THAT(Messages(), ElementsAre("iSerial : A start", "iSerial : A end"));
  EXPECT_THAT(Journals(), IsEmpty());
  EXPECT_EQ(RecoverInterruptedBlocks("marker"), 0);
}

#ifndef _WIN32
// The real thing: a process killed inside a block leaves its lines, which the
// next "run" (this process) brings into the log.
TEST_F(LogDurabilityTest, AKilledProcessLeavesItsLinesToTheNextRun) {
  UseLogStorage(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    LogBlock block(JournalTag(kRunStart, 3));
    LogInfo("iSerial : %s start", "C");
    LogTrace("%s", "Change Loader Mode");
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(fs::exists(log_));

  EXPECT_EQ(RecoverInterruptedBlocks("marker"), 1);
  EXPECT_THAT(Messages(), ElementsAre("marker", "iSerial : C start", "Change Loader Mode"));
  EXPECT_THAT(Journals(), IsEmpty());
}
#endif

}  // namespace
}  // namespace qj
