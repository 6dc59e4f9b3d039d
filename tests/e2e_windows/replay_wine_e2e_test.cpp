// The unchanged dlqj417.exe under Wine with the emulated QJUsbPuIf.dll
// serving a recording of tests/recordings (its scenario's [Run] replay): the
// run follows the recording to its end and ends as the recorded run did, and
// a recording that the program does not follow is reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e_windows/wine_e2e_fixture.h"
#include "tests/support/recording_corpus.h"

namespace qj::test {
namespace {

using testing::HasSubstr;

class ReplayWineTest : public WineEndToEndFixture {
 protected:
  // The scenario that replays the recording's text, copied beside it: the
  // source tree's path is a path of the build machine, which the emulated
  // library would take for one on its own drive.
  void ReplayScenario(const std::string& recordingText) {
    WriteFile(dir_ / "replay.jsonl", recordingText);
    WriteFile(scenario_, "[Run]\nreport = " + reportPath_ + "\nreplay = " + (dir_ / "replay.jsonl") + "\n");
  }
};

// The short recordings: a printer that holds the newest data, and a stall.
TEST_F(ReplayWineTest, TheEmulatedLibraryServesARecording) {
  for (const std::string name : {"newest", "stall"}) {
    SCOPED_TRACE(name);
    ReplayScenario(ReadFile(RecordingPath(name)));
    const auto recorded = RecordedExitCode(name);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(Run(), *recorded) << output_;
    EXPECT_EQ(state_["replay"], "followed") << output_;
  }
}

TEST_F(ReplayWineTest, ACommandThatDiffersFromTheRecordingIsReported) {
  std::string recording = ReadFile(RecordingPath("stall"));
  const std::string enterLoader = R"("bytes":"1b666700")";
  recording.replace(recording.find(enterLoader), enterLoader.size(), R"("bytes":"1b666701")");
  ReplayScenario(recording);
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(state_["replay"], "stopped");
  EXPECT_THAT(output_, HasSubstr("replay stopped at call 15 (line 16 of the recording"));
  EXPECT_THAT(output_, HasSubstr("the program sends another command: enter loader mode instead of unknown 1B 66 67 01"));
}

}  // namespace
}  // namespace qj::test
