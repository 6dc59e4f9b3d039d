// The events' output (--events=FILE): a place it must not write refuses the
// run before any printer is touched, a copy refused at the guard touches no
// file, an interrupted run still ends its events, and lines that do not fit
// while nobody reads are dropped whole and counted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run_events.h"
#include "emulator/emulated_usb_bus.h"
#include "platform/instance_guard.h"
#include "platform/stop_requests.h"
#include "tests/support/expected_commands.h"
#include "tests/support/gated_writes.h"
#include "tests/support/report_schema.h"
#include "tests/support/scenario_fixture.h"
#include "tests/support/string_console.h"
#include "ui/terminal_text.h"

namespace qj {
namespace {
namespace run_events_unit {

using nlohmann::json;
using testing::HasSubstr;

std::vector<json> Lines(const std::string& text) {
  std::vector<json> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line cut short: " << text.substr(at);
      break;
    }
    lines.push_back(json::parse(text.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

class EventsPlaceTest : public test::ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    console_ = &console;
    WriteSettings("LoaderTimer=1\nResetTimer=1\n");
    bus_.AddPrinter();
  }
  StringConsole console;
  std::string victim = dir_ / "victim.txt";
};

// A place that must not be written: the run is refused with 64 before any
// printer is touched or a line logged, and what was there stays as it was.
TEST_F(EventsPlaceTest, APlaceThatCannotBeWrittenRefusesTheRunAndTouchesNothing) {
  test::WriteFile(victim, "someone else's file\n");
  struct Place {
    const char* name;
    std::string path;
    const char* why;
  };
  std::vector<Place> places = {
#ifdef _WIN32
      {"a folder", dir_.path().string(), "cannot be created"},
#else
      {"a folder", dir_.path().string(), "a folder"},
#endif
      {"a missing folder", dir_ / "no/such/folder/events.jsonl", ""},
  };
#ifndef _WIN32
  std::filesystem::create_symlink(victim, dir_ / "planted-link");
  places.push_back({"a planted link", dir_ / "planted-link", "symbolic link"});
  std::filesystem::create_hard_link(victim, dir_ / "second-name");
  places.push_back({"a file with a second name", dir_ / "second-name", "second name"});
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  places.push_back({"a FIFO", fifo, "not a regular file"});
#endif
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    console.err.clear();
    EXPECT_EQ(RunProgram({"--events=" + place.path}), 64);
    EXPECT_THAT(console.err, HasSubstr("dlqj417: cannot write the events '" + EscapeForTerminal(place.path) + "': "));
    EXPECT_THAT(console.err, HasSubstr(place.why));
    EXPECT_FALSE(FileExists(logPath_));
    EXPECT_TRUE(test::CommandNames(bus_.Printer(0)).empty());
    EXPECT_EQ(test::ReadFile(victim), "someone else's file\n");
  }
}

// A copy that another one keeps from running touches no events file.
TEST_F(EventsPlaceTest, ACopyRefusedAtTheGuardWritesNoEvents) {
  const auto runningCopy = InstanceGuard::Acquire(guardName_);
  ASSERT_NE(runningCopy, nullptr);
  const std::string path = dir_ / "events.jsonl";
  EXPECT_EQ(RunProgram({"--events=" + path}), 3);
  EXPECT_FALSE(FileExists(path));
}

// An earlier file of events is emptied first, and the new run's lines
// follow whole.
TEST_F(EventsPlaceTest, AnEarlierFileIsEmptiedFirst) {
  const std::string path = dir_ / "events.jsonl";
  test::WriteFile(path, std::string(100000, 'x'));
  ASSERT_EQ(RunProgram({"--events=" + path}), 0);
  const std::vector<json> lines = Lines(test::ReadFile(path));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front()["kind"], "run_began");
  EXPECT_EQ(lines.back()["kind"], "run_ended");
}

// A request to stop while the first of two printers sends its images: its
// update is finished, the second is never begun, and the events end with
// the run's exit code and a tally that counts the second as not started.
TEST_F(EventsPlaceTest, AnInterruptedRunEndsItsEvents) {
  StopRequests stop;
  stop_ = &stop;
  bus_.AddPrinter();
  bool asked = false;
  bus_.Printer(0).SetCommandObserver([&](const qjemu::ReceivedCommand& received) {
    if (!asked && received.Describe() == "start image 't'") {
      asked = true;
      stop.Request(2);
    }
  });
  const std::string path = dir_ / "events.jsonl";
  ASSERT_EQ(RunProgram({"--events=" + path}), 130);
  test::ExpectEventsValidAgainstSchema({path});
  const std::vector<json> lines = Lines(test::ReadFile(path));
  ASSERT_FALSE(lines.empty());
  const json& end = lines.back();
  EXPECT_EQ(end["kind"], "run_ended");
  EXPECT_EQ(end["exit"]["code"], 130);
  EXPECT_EQ(end["interrupted"], true);
  EXPECT_EQ(end["tally"], json::parse(R"({"updated":1,"already_newest":0,"failed":0,"not_started":1})"));
  int ended = 0;
  for (const json& line : lines) {
    if (line["kind"] == "printer_ended") {
      ++ended;
      EXPECT_EQ(line["printer"], 1);
    }
    // Nothing of the second printer but its appearance in discovery.
    if (line.contains("printer") && line["printer"] == 2) {
      EXPECT_EQ(line["kind"], "printer_appeared");
    }
  }
  EXPECT_EQ(ended, 1);
}

// Lines that find no room while the reader takes nothing are dropped whole;
// once it reads again, the count comes as a line of its own where they went
// missing, and standard error says it once at the end.
TEST(EventsOutput, LinesThatFindNoRoomAreDroppedWholeAndCounted) {
  // The console outlives any writer left behind on it.
  static const auto gate = std::make_shared<GatedWrites>();
  static std::string errors;
  static StandardConsole& console = *new StandardConsole(StandardStreamWrites{
      [](std::string_view text) { return gate->Write(text); },
      [](std::string_view text) {
        errors.append(text);
        return StreamWrite::kWritten;
      }});
  std::string why;
  const std::string line = json{{"v", 1}, {"kind", "final_wait"}, {"pad", std::string(80, 'p')}}.dump();
  // Room for four lines.
  auto output = EventsOutput::Open("-", &console, why, 4 * (line.size() + 1));
  ASSERT_NE(output, nullptr) << why;
  output->Push(line);
  ASSERT_TRUE(gate->WaitForBegun(1));  // the first line is being written, and waits
  for (int i = 0; i < 10; ++i) output->Push(line);  // four fit, six are dropped
  gate->Open();
  EXPECT_TRUE(output->Finish());
  EXPECT_TRUE(console.FinishErrLines());

  const std::vector<json> lines = Lines(gate->Text());
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[i], json::parse(line));
  EXPECT_EQ(lines[5]["kind"], "lines_dropped");
  EXPECT_EQ(lines[5]["count"], 6);
  EXPECT_EQ(lines[5]["v"], 1);
  EXPECT_THAT(errors, HasSubstr("dlqj417: the events to standard output: 6 lines were dropped, the reader did not "
                                "keep up\n"));
}

#ifndef _WIN32
// A file that takes no more (a full disk; a file-size limit acts the same)
// at every size: it keeps the lines written before, whole, and the first
// failure is said once on standard error; nothing is written after it.
TEST(EventsOutput, AFullDiskKeepsWholeLinesAndIsSaidOnce) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 6; ++i) lines.push_back(json{{"v", 1}, {"seq", i}, {"pad", std::string(i * 7, 'p')}}.dump());
  std::size_t total = 0;
  for (const std::string& line : lines) total += line.size() + 1;
  test::TempDir dir;
  for (std::size_t limit = 1; limit <= total; limit += 13) {
    const std::string path = dir / ("events-" + std::to_string(limit) + ".jsonl");
    const pid_t child = fork();
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      setrlimit(RLIMIT_FSIZE, &size);
      StringConsole console;
      std::string why;
      auto output = EventsOutput::Open(path, &console, why);
      if (!output) _exit(100);
      for (const std::string& line : lines) output->Push(line);
      const bool written = output->Finish();
      const std::string said = "takes no more lines (a full disk, or a size limit?): no more events are written\n";
      std::size_t times = 0;
      for (std::size_t at = console.err.find(said); at != std::string::npos; at = console.err.find(said, at + 1)) {
        ++times;
      }
      // 0: all written, nothing said; 1: a failure, said once; else wrong.
      _exit(times == 0 && console.err.empty() ? 0 : (times == 1 && written ? 1 : 2));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    SCOPED_TRACE("limit " + std::to_string(limit));
    const std::string text = test::ReadFile(path);
    // A prefix of the lines, each whole.
    std::string expected;
    std::size_t whole = 0;
    while (whole < lines.size() && expected.size() < text.size()) expected += lines[whole++] + "\n";
    EXPECT_EQ(text, expected);
    EXPECT_LE(text.size(), limit);
    EXPECT_EQ(WEXITSTATUS(status), text.size() == total ? 0 : 1);
  }
}
#endif

}  // namespace run_events_unit
}  // namespace
}  // namespace qj
