// The recordings of tests/recordings served by qj417-emu --replay to the
// unchanged, built dlqj417 through libusb and usbfs: each run follows its
// recording to the end and ends as the recorded run did. Each recording is a
// case of its own, so that the cases run side by side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/recording_corpus.h"

namespace qj::test {
namespace {

constexpr int kReplayDiffered = 125;

class ReplayEndToEndTest : public EndToEndFixture, public testing::WithParamInterface<std::string> {};

TEST_P(ReplayEndToEndTest, TheUnchangedProgramFollowsTheRecording) {
  const int exitCode = RunUnderEmulator({"--replay=" + RecordingPath(GetParam())});
  EXPECT_NE(exitCode, kReplayDiffered) << Output();
  EXPECT_THAT(Output(), testing::Not(testing::HasSubstr("replay stopped")));
  EXPECT_THAT(Output(), testing::Not(testing::HasSubstr("the program ended after call")));
  if (const auto recorded = RecordedExitCode(GetParam())) {
    EXPECT_EQ(exitCode, *recorded) << Output();
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, ReplayEndToEndTest, testing::ValuesIn(RecordingNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return RecordingCaseName(info.param);
                         });

// A program that sends another command than the recorded one is stopped
// there, and qj417-emu says where.
TEST_F(EndToEndFixture, AReplayThatTheProgramDoesNotFollowIsReported) {
  std::string recording = ReadFile(RecordingPath("stall"));
  const std::string enterLoader = R"("bytes":"1b666700")";
  recording.replace(recording.find(enterLoader), enterLoader.size(), R"("bytes":"1b666701")");
  WriteFile(dir_ / "changed.jsonl", recording);
  EXPECT_EQ(RunUnderEmulator({"--replay=" + (dir_ / "changed.jsonl")}), kReplayDiffered);
  EXPECT_THAT(Output(), testing::HasSubstr("replay stopped at call 15 (line 16 of the recording"));
  EXPECT_THAT(Output(), testing::HasSubstr("printer 1 (device 'usb:1-1')"));
  EXPECT_THAT(Output(),
              testing::HasSubstr("the program sends another command: enter loader mode instead of unknown 1B 66 67 01"));
  EXPECT_THAT(Output(), testing::HasSubstr("    expected 0000  1b 66 67 01\n    got      0000  1b 66 67 00\n"));
}

// A recording cut inside a line (a disk that filled under an older
// recorder) is served up to its last whole call: qj417-emu says where it
// ends when it starts, and stops the program there, naming the same place.
TEST_F(EndToEndFixture, ACutRecordingIsServedUpToItsLastWholeCall) {
  const std::string recording = ReadFile(RecordingPath("newest"));
  // Into line 22, call 21: the read of the version report.
  std::size_t at = 0;
  for (int line = 1; line < 22; ++line) at = recording.find('\n', at) + 1;
  WriteFile(dir_ / "cut.jsonl", recording.substr(0, at + 30));
  EXPECT_EQ(RunUnderEmulator({"--replay=" + (dir_ / "cut.jsonl")}), kReplayDiffered);
  EXPECT_THAT(Output(), testing::HasSubstr("qj417-emu: " + (dir_ / "cut.jsonl") +
                                           ": line 22 is cut short: the recording ends after call 20, its last "
                                           "whole call; the replay serves it up to there\n"));
  EXPECT_THAT(Output(), testing::HasSubstr("the recording ends after call 20, its last whole call (line 22 is cut "
                                           "short), but the program makes another"));
}

}  // namespace
}  // namespace qj::test
