// The built dlqj417 bringing an 800 KB journal into the log, killed with
// SIGKILL at moments spread from its start to past its end, then run again
// to its end: every line of the journal stands in the log once and whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/message_texts.h"

namespace qj::test {
namespace killed_recovery_e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 300;
constexpr const char* kJournalName = "DLQJ417.log.20261217T193000123-p001.journal";

class KilledRecoveryEndToEndTest : public EndToEndFixture {
 protected:
  // The journal's lines, each unique, about 800 KB in all.
  static std::vector<std::string> JournalLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 12500; ++i) {
      char line[80];
      std::snprintf(line, sizeof line, "2026/12/17 19:30:%02d.%03d  [T]line %06d xxxxxxxxxxxxxxxxxxxx", i / 1000 % 60,
                    i % 1000, i);
      lines.push_back(line);
    }
    return lines;
  }

  // Starts the tool under qj417-emu with a bus of no printer; the tool's
  // process id is then in pidPath_.
  pid_t StartTool() {
    fs::remove(pidPath_);
    return StartUnderEmulator({"--other"}, {"/bin/sh", "-c", "echo $$ > " + pidPath_ + "; exec " + program_});
  }
  // The tool's process id once it has written it, or 0 after a second.
  pid_t ToolPid() const {
    for (int i = 0; i < 1000; ++i) {
      const std::string text = fs::exists(pidPath_) ? ReadFile(pidPath_) : "";
      if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
      const timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
    return 0;
  }

  // Every line of the log whole; the journal's lines once each, in their
  // order, behind one marker line.
  void ExpectJournalOnce(const std::vector<std::string>& journal, const std::string& where) {
    const std::string text = ReadFile(logPath_);
    std::vector<std::string> block;
    int markers = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t end = text.find("\r\n", pos);
      if (end == std::string::npos) {
        ADD_FAILURE() << where << ": a line cut short at the log's end: " << text.substr(pos, 80);
        return;
      }
      const std::string line = text.substr(pos, end - pos);
      pos = end + 2;
      if (line.find("  [T]line ") == 22 + 1) {
        block.push_back(line);
      } else if (line.size() > 28 && line.substr(25) == std::string("[E]") + text::kRecoveredLines) {
        ++markers;
      } else if (line.find(">>> start [dlqj417]") == std::string::npos &&
                 line.find("end [dlqj417] <<<") == std::string::npos) {
        // The run's own lines about the missing printer are whole lines too.
        const bool stamped = line.size() > 28 && line[4] == '/' && line[19] == '.' && line[24] == ' ';
        EXPECT_TRUE(stamped || line.starts_with(std::string(27, ' '))) << where << ": " << line.substr(0, 80);
      }
    }
    EXPECT_EQ(markers, 1) << where << ": marker lines";
    if (block != journal) {
      std::map<std::string, int> counts;
      for (const std::string& line : block) ++counts[line];
      int doubled = 0;
      for (const auto& [line, count] : counts) doubled += count > 1 ? 1 : 0;
      ADD_FAILURE() << where << ": " << block.size() << " of the journal's " << journal.size() << " lines, "
                    << doubled << " more than once";
    }
    EXPECT_FALSE(fs::exists(dir_ / kJournalName)) << where;
  }

  std::string pidPath_ = dir_ / "tool.pid";
};

TEST_F(KilledRecoveryEndToEndTest, AJournalOf800KilobytesComesInOnceWhereverTheToolIsKilled) {
  const std::vector<std::string> journal = JournalLines();
  std::string journalText;
  for (const std::string& line : journal) journalText += line + "\r\n";
  const auto prepare = [&] {
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("DLQJ417.log")) fs::remove(entry.path());
    }
    WriteFile(dir_ / kJournalName, journalText);
  };

  // How long a run takes from the tool's start here, to spread the kills.
  prepare();
  const pid_t first = StartTool();
  ASSERT_GT(ToolPid(), 0);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(FinishUnderEmulator(first), 1) << Output();
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  ExpectJournalOnce(journal, "a run not killed");

  std::map<std::string, int> leftAtKill;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    prepare();
    const pid_t emulator = StartTool();
    const pid_t tool = ToolPid();
    ASSERT_GT(tool, 0);
    // The measured time holds qj417-emu's own end too; the tool is done
    // before.
    const long delay = static_cast<long>(took.count() * 6 / 10 * round / kRounds);
    const timespec pause{delay / 1000000, delay % 1000000 * 1000};
    nanosleep(&pause, nullptr);
    kill(tool, SIGKILL);
    const int code = FinishUnderEmulator(emulator);
    std::string state = code == 1 ? "ended with " : "killed with ";
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("DLQJ417.log.")) state += name.substr(name.find(".journal")) + " ";
    }
    ++leftAtKill[state];
    EXPECT_EQ(RunUnderEmulator({"--other"}), 1) << Output();
    ExpectJournalOnce(journal, "round " + std::to_string(round) + ", " + state);
  }
  std::printf("a run takes %lld us from its start; %d rounds:\n", static_cast<long long>(took.count()), kRounds);
  for (const auto& [state, count] : leftAtKill) std::printf("  %4d %s\n", count, state.c_str());
}

}  // namespace
}  // namespace killed_recovery_e2e
}  // namespace qj::test
