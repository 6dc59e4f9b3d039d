// The bench mode (--watch) of the built dlqj417 through the real stack:
// printers plugged in on qj417-emu's bus at different times, two at once,
// one faulty, one already holding the carried data, one pulled out after its
// update and plugged in again, and a SIGINT while that printer is inside its
// window, which it finishes. The log, the exit code, each appearance's
// detection latency and the events, validated against their schema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/report_schema.h"

namespace qj::test {
namespace {
namespace watch_e2e {

using nlohmann::json;
using testing::ElementsAre;

using WatchEndToEndTest = EndToEndFixture;

TEST_F(WatchEndToEndTest, PrintersPluggedInOneAfterTheOtherAreEachUpdatedOnceUntilTheStop) {
  const std::string eventsPath = dir_ / "events.jsonl";
  // 1: at once; pulled out 300 ms after its update, back 6 s later (past
  //    the time a printer may take to restart after its update), when it
  //    holds the carried data; the SIGINT comes as it enters loader mode the
  //    second time. 2: at 1 s, faulty. 3, 4: together at 2.5 s, 4 already
  //    holding the carried data.
  const int code = RunUnderEmulator({"--printer", "--join=0", "--leave-after=300", "--rejoin-after=6000",
                                     "--signal=INT@enter-loader+1", "--printer", "--join=1000",
                                     "--corrupt=0F0105", "--printer", "--join=2500", "--printer", "--join=2500",
                                     "--versions=316F83,318D81,317B31"},
                                    {program_, "--watch", "--events=" + eventsPath});

  EXPECT_EQ(code, 2) << "printer 2 failed";
  ExpectUpdated("printer1");
  ExpectUpdated("printer3");
  EXPECT_EQ(state_["printer2.mode"], "normal");
  EXPECT_EQ(state_["printer4.mode"], "normal");

  // The log: the start and the carried versions once, one block per
  // appearance, each with its own discovery lines, the end line once.
  const std::vector<std::string> lines = LogLines();
  int starts = 0, ends = 0, counts = 0, successes = 0, newest = 0, verifyErrors = 0;
  for (const std::string& line : lines) {
    starts += line.find(">>> start [") != std::string::npos;
    ends += line.find("end [") != std::string::npos && line.find("<<<") != std::string::npos;
    counts += line.find("Printer number : 1") != std::string::npos;
    successes += line.find("[I]Success!") != std::string::npos;
    newest += line.find("newest version") != std::string::npos;
    verifyErrors += line.find("Verify error(F/W Download:After download)") != std::string::npos;
  }
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(counts, 5) << "five appearances of four printers";
  EXPECT_EQ(successes, 4);
  EXPECT_EQ(newest, 2) << "printer 4, and printer 1 plugged in again";
  EXPECT_EQ(verifyErrors, 1);
  std::vector<std::string> serials = ListedSerials(lines);
  std::sort(serials.begin(), serials.end());
  EXPECT_THAT(serials, ElementsAre("QJ417-0001", "QJ417-0001", "QJ417-0002", "QJ417-0003", "QJ417-0004"));

  // The events: each appearance with a number of its own, its socket and
  // its outcome; the run's end once, with exit code 2.
  ExpectEventsValidAgainstSchema({eventsPath});
  std::map<int, std::string> devices;
  std::map<int, std::string> outcomes;
  std::map<int, double> appearedAt;
  int runEnded = 0;
  for (const std::string& text : [&] {
         std::vector<std::string> all;
         const std::string file = ReadFile(eventsPath);
         for (std::size_t at = 0; at < file.size();) {
           const std::size_t end = file.find('\n', at);
           if (end == std::string::npos) break;
           all.push_back(file.substr(at, end - at));
           at = end + 1;
         }
         return all;
       }()) {
    const json event = json::parse(text);
    if (event["kind"] == "printer_appeared") {
      devices[event["printer"].get<int>()] = event["device"]["text"].get<std::string>();
      appearedAt[event["printer"].get<int>()] = event["ms"].get<double>() / 1000;
    }
    if (event["kind"] == "printer_ended") {
      outcomes[event["printer"].get<int>()] = event["outcome"].get<std::string>();
    }
    if (event["kind"] == "run_ended") {
      ++runEnded;
      EXPECT_EQ(event["exit"]["code"], 2);
      EXPECT_EQ(event["interrupted"], false) << "the stop is the bench mode's normal end";
      EXPECT_EQ(event["tally"]["updated"], 2);
      EXPECT_EQ(event["tally"]["already_newest"], 2);
      EXPECT_EQ(event["tally"]["failed"], 1);
    }
  }
  EXPECT_EQ(runEnded, 1);
  ASSERT_EQ(devices.size(), 5u);
  EXPECT_EQ(devices[1], devices[5]) << "the same socket, a new appearance";
  std::vector<std::string> seen;
  for (const auto& [number, outcome] : outcomes) seen.push_back(outcome);
  EXPECT_THAT(seen, testing::UnorderedElementsAre("updated", "failed", "updated", "already_newest", "already_newest"));
  EXPECT_EQ(outcomes[5], "already_newest");
  // Each appearance seen within a second of its plugging in (the events'
  // time counts from the run's start, which is about the emulator's).
  const double plugged[] = {0, 1.0, 2.5, 2.5};
  for (int n = 2; n <= 4; ++n) {
    const double latest = plugged[n - 1] + 1.0 + 0.5;  // the second, and the program's start-up
    EXPECT_LT(appearedAt[n], latest) << "appearance " << n;
    std::printf("[ figure   ] appearance %d seen at %.3f s (plugged in at %.1f s)\n", n, appearedAt[n], plugged[n - 1]);
  }
}

}  // namespace watch_e2e
}  // namespace
}  // namespace qj::test
