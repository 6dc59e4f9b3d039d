// Recordings of the USB conversation: --record writes one, changing nothing
// else in the run; the recordings of tests/recordings replay against the
// program in process, in virtual time; a changed program is caught at the
// first call that differs, with a report that names it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/program_run.h"
#include "emulator/usb_recording.h"
#include "emulator/usb_replay.h"
#include "tests/support/case_names.h"
#include "tests/support/recording_corpus.h"
#include "tests/support/scenario_fixture.h"
#include "tests/support/string_console.h"


namespace qj {
namespace {

using testing::HasSubstr;

// The settings the corpus was recorded with: the short waits.
constexpr const char* kShortWaits = "LoaderTimer=1\nResetTimer=0\n";

const std::string kRoadRunRecording = test::RecordingPath("road-run");

// Fixture that runs the whole program in process against a UsbLibrary chosen by the test and
// checks its exit code, log, sleeps and console. A test builds a clock and a replay or an emulated
// bus on it, lends that to the run through LentLibrary, and questions it once the run is over.
// ChangedProgram can sit in between and alter what is written, so that the replay meets a
// conversation other than the recorded one. The clock given to the library must also be the one
// given to the run, or the two would disagree about time.
class UsbReplayTest : public test::ScenarioFixture {
 protected:
  // The whole program as main runs it, over usb, on clock.
  int RunWhole(std::unique_ptr<UsbLibrary> usb, Clock& clock, std::vector<std::string> arguments) {
    // Written only when absent, so a test can put its own settings in place first, and a second
    // run in the same test keeps those of the first.
    if (!FileExists(dir_ / "DLQJ417.ini")) WriteSettings(kShortWaits);
    // The shared_ptr keeps the lambda copyable, which one holding the unique_ptr itself would not
    // be. The library can be handed out once; a second call would return null.
    auto handOver = std::make_shared<std::unique_ptr<UsbLibrary>>(std::move(usb));
    return qj::RunProgram(console_, clock, [handOver] { return std::move(*handOver); }, modulePath_,
                          std::move(arguments), guardName_);
  }

  static qjemu::UsbRecording Read(const std::string& path) {
    qjemu::UsbRecording recording;
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    // After a failure the test goes on with whatever the reader left in recording.
    EXPECT_TRUE(qjemu::ReadUsbRecordingFile(path, recording, error)) << error;
    return recording;
  }

  StringConsole console_;
};

// A USB library that hands every call on to its target, the replay, but
// changes what the program writes: the program as a developer might change it.
class ChangedProgram final : public UsbLibrary {
 public:
  using Change = std::function<void(std::vector<std::uint8_t>& bytes, bool imageData)>;
  ChangedProgram(std::unique_ptr<UsbLibrary> target, Change change)
      : target_(std::move(target)), change_(std::move(change)) {}
  int UsbGetDeviceNum() override { return target_->UsbGetDeviceNum(); }
  int UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) override {
    return target_->UsbGetDeviceInfo(index, identification, deviceName);
  }
  void LetGo(const char* deviceName) override { target_->LetGo(deviceName); }
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override {
    auto inner = target_->UsbOpenBulk3(pipeName, deviceName);
    // A failed open stays a null handle for the program, instead of becoming a Pipe around
    // nothing.
    if (!inner) return nullptr;
    // Each pipe refers to change_ in this object, so no pipe may be used after the library is
    // gone.
    return std::make_unique<Pipe>(std::move(inner), change_);
  }

 private:
  class Pipe final : public PipeHandle {
   public:
    Pipe(std::unique_ptr<PipeHandle> inner, Change& change) : inner_(std::move(inner)), change_(change) {}
    bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
      std::vector<std::uint8_t> bytes(data, data + count);
      change_(bytes, false);
      // The original count is passed on, so a Change may alter bytes but must not alter how many
      // there are: a shortened vector would be read past its end.
      return inner_->Write(bytes.data(), count, moved);
    }
    bool WriteWithin(const std::uint8_t* data, std::uint32_t count, std::uint32_t timeoutMs,
                     std::uint32_t& moved) override {
      std::vector<std::uint8_t> bytes(data, data + count);
      // The imageData flag tells only which method was called: true for WriteWithin, false for
      // Write.
      change_(bytes, true);
      return inner_->WriteWithin(bytes.data(), count, timeoutMs, moved);
    }
    bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
      return inner_->Read(data, count, moved);
    }

   private:
    std::unique_ptr<PipeHandle> inner_;
    Change& change_;
  };

  std::unique_ptr<UsbLibrary> target_;
  Change change_;
};

// A recording wrapped for RunWhole: the replay stays the test's to ask.
class LentLibrary final : public UsbLibrary {
 public:
  explicit LentLibrary(UsbLibrary& target) : target_(target) {}
  int UsbGetDeviceNum() override { return target_.UsbGetDeviceNum(); }
  int UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) override {
    return target_.UsbGetDeviceInfo(index, identification, deviceName);
  }
  void LetGo(const char* deviceName) override { target_.LetGo(deviceName); }
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override {
    return target_.UsbOpenBulk3(pipeName, deviceName);
  }

 private:
  // Not owned. The run may destroy the wrapper, but the target has to live until the run has
  // ended.
  UsbLibrary& target_;
};

// --- The corpus -------------------------------------------------------------

class CorpusReplayTest : public UsbReplayTest, public testing::WithParamInterface<std::string> {};

TEST_P(CorpusReplayTest, ReplaysToItsEnd) {
  VirtualClock clock{1000};
  qjemu::ReplayUsbLibrary replay(Read(test::RecordingPath(GetParam())), clock);
  const int exitCode = RunWhole(std::make_unique<LentLibrary>(replay), clock, {});
  const std::string outcome = replay.Outcome();
  EXPECT_TRUE(outcome.empty()) << outcome;
  // An empty outcome is backed by the count: each recorded call must have been asked for, so a
  // program that stops early fails too.
  EXPECT_EQ(replay.CallsServed(), replay.CallCount());
  // The exit code is compared only for recordings that have one on record.
  if (const auto recorded = test::RecordedExitCode(GetParam())) {
    EXPECT_EQ(exitCode, *recorded);
  }
}

// GoogleTest allows only letters, digits and underscores in case names, so a recording name such
// as "road-run" cannot serve as it stands.
INSTANTIATE_TEST_SUITE_P(Recordings, CorpusReplayTest, testing::ValuesIn(test::RecordingNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return test::RecordingCaseName(info.param);
                         });

// --- Recording --------------------------------------------------------------

// A recorded run is the unrecorded run: the same log, waits and exit code.
// Its file holds the header and one line per call, and replays whole.
TEST_F(UsbReplayTest, RecordingChangesNothingAndReplays) {
  WriteSettings(kShortWaits);
  VirtualClock plainClock{1000};
  qjemu::EmulatedUsbBus plainBus{plainClock};
  plainBus.AddPrinter();
  ASSERT_EQ(RunWhole(std::make_unique<LentLibrary>(plainBus), plainClock, {}), 0);
  const auto plainLog = LogLines();
  // Removed so that the next LogLines can return only the lines of the recorded run.
  std::filesystem::remove(logPath_);

  VirtualClock clock{1000};
  // A second bus is needed because the first printer has been updated: its before-check would now
  // log 316F83 where a new printer logs 316F80.
  qjemu::EmulatedUsbBus bus{clock};
  bus.AddPrinter();
  const std::string recordPath = dir_ / "run.jsonl";
  ASSERT_EQ(RunWhole(std::make_unique<LentLibrary>(bus), clock, {"--record=" + recordPath}), 0);
  EXPECT_EQ(LogLines(), plainLog);
  EXPECT_EQ(clock.Sleeps(), plainClock.Sleeps());
  EXPECT_EQ(clock.Elapsed(), plainClock.Elapsed());
  // Both runs so far wrote to this one console, so neither may have reported an error.
  EXPECT_EQ(console_.err, "");

  const std::string text = test::ReadFile(recordPath);
  EXPECT_LT(text.size(), 100u * 1024u);  // image data as hashes: tens of kilobytes
  // The first line is the header, which names the images carried; the calls follow from the second
  // line on.
  EXPECT_THAT(text.substr(0, text.find('\n')),
              HasSubstr(R"J("images":[{"label":"DATA1(M)","kind":0,"version":"316F83","checksum":"2878")J"));
  EXPECT_THAT(text, HasSubstr(R"J("call":"write","handle":3,"length":4,"timeout":5000,"bytes":"1b666700")J"));
  const qjemu::UsbRecording recording = Read(recordPath);
  EXPECT_EQ(recording.program, "2.0.0.0");
  const auto blocks = std::count_if(recording.calls.begin(), recording.calls.end(),
                                    [](const qjemu::RecordedCall& call) { return call.hash.has_value(); });
  // 1015849, 409606 and 368406 bytes in 4096-byte blocks, each tail padded: 249 + 101 + 90.
  EXPECT_EQ(blocks, 440);

  std::filesystem::remove(logPath_);
  VirtualClock replayClock{1000};
  qjemu::ReplayUsbLibrary replay(recording, replayClock);
  EXPECT_EQ(RunWhole(std::make_unique<LentLibrary>(replay), replayClock, {}), 0);
  EXPECT_EQ(replay.Outcome(), "");
  EXPECT_EQ(LogLines(), plainLog);
  EXPECT_EQ(replayClock.Sleeps(), plainClock.Sleeps());
}

TEST_F(UsbReplayTest, AFileThatCannotBeWrittenRefusesTheRun) {
  VirtualClock clock{1000};
  qjemu::EmulatedUsbBus bus{clock};
  qjemu::PrinterModel& printer = bus.AddPrinter();
  // The parent directories do not exist, so the file cannot be created. The checks below show that
  // the refusal comes before any command reaches the printer and before a log exists.
  EXPECT_EQ(RunWhole(std::make_unique<LentLibrary>(bus), clock, {"--record=" + (dir_ / "no/such/dir.jsonl")}), 64);
  EXPECT_THAT(console_.err, HasSubstr("cannot write the recording"));
  EXPECT_TRUE(printer.Commands().empty());
  EXPECT_FALSE(FileExists(logPath_));
}

// --- A recording cut short ---------------------------------------------------

struct CutRegion {
  const char* name;
  // The lines of road-run.jsonl, from 1, whose bytes the cut runs through.
  std::size_t firstLine;
  std::size_t lastLine;

  friend void PrintTo(const CutRegion& c, std::ostream* os) { *os << c.name; }
};

class CutRecordingTest : public UsbReplayTest, public testing::WithParamInterface<CutRegion> {
 protected:
  // Whether the whole program replays a recording cut at cut, inside the
  // line from lineStart to lineEnd: at every cut here. Under Wine, where each
  // run's log costs a noticeable fraction of a second, only at the cuts that
  // differ in what they leave (the line's first bytes, all of it but its
  // last ones) and at every 97th byte between; the reading is checked at
  // every cut anyway.
  static bool ReplayedWhole([[maybe_unused]] std::size_t cut, [[maybe_unused]] std::size_t lineStart,
                            [[maybe_unused]] std::size_t lineEnd) {
#ifdef _WIN32
    // A cut just before lineStart (the last whole line's end missing) is
    // one of the cuts that differ.
    const std::size_t into = cut > lineStart ? cut - lineStart : 0;
    return into <= 2 || lineEnd - cut <= 2 || into % 97 == 0;
#else
    return true;
#endif
  }
};

// A recording cut off at any byte of these lines (a full disk under the
// recorder of an older program, a kill) replays up to its last whole call,
// then stops the program there, saying where and why the recording ends.
TEST_P(CutRecordingTest, ReplaysUpToItsLastWholeCallAndSaysWhereItEnds) {
  const std::string text = test::ReadFile(kRoadRunRecording);
  std::vector<std::size_t> ends;  // of each line, its end included
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) ends.push_back(at + 1);
  ASSERT_GE(ends.size(), GetParam().lastLine);
  const std::size_t from = ends[GetParam().firstLine - 2];
  const std::size_t to = ends[GetParam().lastLine - 1];
  std::size_t rounds = 0;
  for (std::size_t cut = from; cut < to; ++cut) {
    qjemu::UsbRecording recording;
    std::string error;
    ASSERT_TRUE(qjemu::ParseUsbRecording(std::string_view(text).substr(0, cut), recording, error))
        << "cut at " << cut << ": " << error;
    std::size_t whole = 0;  // lines whose bytes (the end aside) are all in
    while (whole < ends.size() && ends[whole] - 1 <= cut) ++whole;
    const std::size_t calls = whole - 1;
    ASSERT_EQ(recording.calls.size(), calls) << "cut at " << cut;
    const bool inside = cut > ends[whole - 1];
    ++rounds;
    if (!ReplayedWhole(cut, ends[whole - 1], whole < ends.size() ? ends[whole] : text.size())) continue;

    std::filesystem::remove(logPath_);
    VirtualClock clock{1000};
    qjemu::ReplayUsbLibrary replay(recording, clock);
    RunWhole(std::make_unique<LentLibrary>(replay), clock, {});
    EXPECT_EQ(replay.CallsServed(), calls) << "cut at " << cut;
    const std::string endsAt = "the recording ends after call " + std::to_string(calls) +
                                (inside ? ", its last whole call (line " + std::to_string(whole + 1) + " is cut short)"
                                        : std::string()) +
                                ", but the program makes another";
    if (calls == ends.size() - 1) {
      EXPECT_EQ(replay.Outcome(), "") << "only the last line's end is missing: nothing is";
    } else {
      EXPECT_THAT(replay.Outcome(), HasSubstr(endsAt)) << "cut at " << cut;
    }
  }
  EXPECT_EQ(rounds, to - from);
}

INSTANTIATE_TEST_SUITE_P(Regions, CutRecordingTest,
                         testing::Values(CutRegion{"TheLastLines", 470, 473},
                                         CutRegion{"ABlockOfDataTwo", 300, 301},
                                         CutRegion{"TheEnterLoaderCommand", 16, 16}),
                         test::NameMember());

// --- A changed program --------------------------------------------------------

const std::string kRoadRun = test::RecordingPath("road-run");

TEST_F(UsbReplayTest, AnOlderProgramsRecordingReplaysWhileTheConversationIsTheSame) {
  qjemu::UsbRecording recording = Read(kRoadRun);
  recording.program = "1.0.0.0";
  VirtualClock clock{1000};
  qjemu::ReplayUsbLibrary replay(recording, clock);
  EXPECT_EQ(RunWhole(std::make_unique<LentLibrary>(replay), clock, {}), 0);
  EXPECT_EQ(replay.Outcome(), "");
}

TEST_F(UsbReplayTest, AnotherCommandIsNamedWithItsBytes) {
  VirtualClock clock{1000};
  qjemu::ReplayUsbLibrary replay(Read(kRoadRun), clock);
  const std::vector<std::uint8_t> enterLoader{0x1B, 0x66, 0x67, 0x00};
  auto changed = std::make_unique<ChangedProgram>(std::make_unique<LentLibrary>(replay),
                                                  [&](std::vector<std::uint8_t>& bytes, bool) {
                                                    if (bytes == enterLoader) bytes[3] = 0x01;
                                                  });
  EXPECT_EQ(RunWhole(std::move(changed), clock, {}), 2);
  const std::string report = replay.Mismatch();
  EXPECT_THAT(report, HasSubstr("replay stopped at call 15 (line 16 of the recording"));
  EXPECT_THAT(report, HasSubstr("printer 1 (device 'usb:1-1'), phase: change to loader mode"));
  EXPECT_THAT(report, HasSubstr("the program sends another command"));
  // The pipe by the name the USB diagnostics give it.
  EXPECT_THAT(report, HasSubstr("expected: write of 4 bytes on PIPE01 (handle 3): enter loader mode\n"));
  EXPECT_THAT(report, HasSubstr("    expected 0000  1b 66 67 00\n    got      0000  1b 66 67 01\n"));
  // The program's "device gone" and its advice come from the stop.
  EXPECT_THAT(report, testing::EndsWith("\n  every later call of the program failed as for a device gone: what it said "
                                        "of a device gone came from this stop, not from a cable or the power"));
}

TEST_F(UsbReplayTest, AnotherCarriedImageIsNamedAtItsFirstBlock) {
  VirtualClock clock{1000};
  qjemu::ReplayUsbLibrary replay(Read(kRoadRun), clock);
  bool inDataT = false;
  auto changed = std::make_unique<ChangedProgram>(std::make_unique<LentLibrary>(replay),
                                                  [&](std::vector<std::uint8_t>& bytes, bool imageData) {
                                                    // Every command sets the flag anew, so it holds only
                                                    // while the latest command is this one, and the
                                                    // blocks of the other images stay as they are.
                                                    if (!imageData) inDataT = bytes == std::vector<std::uint8_t>{0x1B, 0x66, 0x74, 't'};
                                                    // Flipping one bit is enough to change the block's
                                                    // hash. The index needs a block of more than 100
                                                    // bytes, which the first, of 4096, is.
                                                    if (imageData && inDataT) bytes[100] ^= 0x01;
                                                  });
  EXPECT_EQ(RunWhole(std::move(changed), clock, {}), 2);
  const std::string report = replay.Mismatch();
  // Every block of the image would be altered, so the report has to name the first one.
  EXPECT_THAT(report, HasSubstr("phase: transfer of DATA2(T), block 1"));
  EXPECT_THAT(report, HasSubstr("the program sends another DATA2(T) than the recording's (version 318D81, checksum BF3E"));
}

TEST_F(UsbReplayTest, AProgramThatGoesOnAfterTheRecordingIsStopped) {
  qjemu::UsbRecording recording = Read(kRoadRun);
  // Cuts the recording short: it holds at least 15 calls, as the test of another command shows, so
  // the program is sure to ask for an eleventh.
  recording.calls.resize(10);
  VirtualClock clock{1000};
  qjemu::ReplayUsbLibrary replay(recording, clock);
  // Only failure is required here, not a particular exit code; the reason is checked in the
  // outcome.
  EXPECT_NE(RunWhole(std::make_unique<LentLibrary>(replay), clock, {}), 0);
  EXPECT_THAT(replay.Outcome(), HasSubstr("the recording ends after call 10, but the program makes another"));
}

}  // namespace
}  // namespace qj
