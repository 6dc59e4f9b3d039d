// The built dlqj417's events (--events=FILE|-) against emulated printers
// through the real libusb stack: into a file and through a pipe, validated
// against docs/events.schema.json, and into a pipe that nobody reads, which
// the run does not wait for.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/report_schema.h"

namespace qj::test {
namespace {
namespace events_e2e {

using nlohmann::json;
using testing::HasSubstr;

std::vector<json> EventLines(const std::string& text) {
  std::vector<json> events;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without its end: " << text.substr(at);
      break;
    }
    events.push_back(json::parse(text.substr(at, end - at)));
    at = end + 1;
  }
  return events;
}

std::vector<json> OfKind(const std::vector<json>& events, const std::string& kind) {
  std::vector<json> found;
  for (const json& e : events) {
    if (e["kind"] == kind) found.push_back(e);
  }
  return found;
}

using EventsEndToEndTest = EndToEndFixture;

// Two printers side by side, the first already holding the carried data.
TEST_F(EventsEndToEndTest, IntoAFileForTwoPrintersSideBySide) {
  const std::string eventsPath = dir_ / "events.jsonl";
  ASSERT_EQ(RunUnderEmulator({"--printer", "--versions=316F83,318D81,317B31", "--printer"},
                             {program_, "--parallel", "--events=" + eventsPath}),
            0);
  ExpectUpdated("printer2");
  ExpectEventsValidAgainstSchema({eventsPath});
  const std::vector<json> events = EventLines(ReadFile(eventsPath));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["kind"], "run_began");
  EXPECT_EQ(events.front()["mode"], "side_by_side");
  EXPECT_EQ(events.back()["kind"], "run_ended");
  EXPECT_EQ(events.back()["exit"]["code"], 0);
  EXPECT_EQ(events.back()["tally"], json::parse(R"({"updated":1,"already_newest":1,"failed":0,"not_started":0})"));

  const std::vector<json> appeared = OfKind(events, "printer_appeared");
  ASSERT_EQ(appeared.size(), 2u);
  EXPECT_EQ(appeared[0]["serial"]["text"], "QJ417-0001");
  EXPECT_EQ(appeared[1]["serial"]["text"], "QJ417-0002");
  EXPECT_EQ(appeared[1]["device"]["text"], "usb:1-2");
  const std::vector<json> ended = OfKind(events, "printer_ended");
  ASSERT_EQ(ended.size(), 2u);
  for (const json& e : ended) {
    SCOPED_TRACE(e.dump());
    if (e["printer"] == 1) {
      EXPECT_EQ(e["outcome"], "already_newest");
      EXPECT_TRUE(e["after"].is_null());
    } else {
      EXPECT_EQ(e["outcome"], "updated");
      ASSERT_TRUE(e["after"].is_array());
      EXPECT_EQ(e["after"], events.front()["program"]["carried_images"]);
      EXPECT_EQ(e["after"][0]["version"], AreasIn("printer2").versions[0]);
    }
  }
  // The transfer's progress, at most once a second of the run's clock.
  std::vector<std::uint32_t> progressMs;
  for (const json& e : OfKind(events, "progress")) {
    if (e["printer"] == 2) progressMs.push_back(e["ms"].get<std::uint32_t>());
  }
  ASSERT_GE(progressMs.size(), 2u);
  for (std::size_t i = 1; i < progressMs.size(); ++i) EXPECT_GE(progressMs[i] - progressMs[i - 1], 1000u);
  if (!ReportsAreValidated()) GTEST_SKIP() << "no validator for the schema in this build";
}

// "-" into a pipe that another program reads: the same lines on standard
// output, nothing else there.
TEST_F(EventsEndToEndTest, ToStandardOutputThroughAPipe) {
  const std::string eventsPath = dir_ / "piped.jsonl";
  ASSERT_EQ(RunUnderEmulator({"--printer"}, {"/bin/bash", "-c", "set -o pipefail; \"$0\" --events=- | cat > piped.jsonl",
                                             program_}),
            0);
  ExpectUpdated("printer1");
  ExpectEventsValidAgainstSchema({eventsPath});
  const std::vector<json> events = EventLines(ReadFile(eventsPath));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["kind"], "run_began");
  EXPECT_EQ(events.back()["kind"], "run_ended");
  EXPECT_EQ(OfKind(events, "printer_ended").at(0)["outcome"], "updated");
  EXPECT_THAT(LogLines(), testing::Contains(InfoLine("Success!")));
  if (!ReportsAreValidated()) GTEST_SKIP() << "no validator for the schema in this build";
}

// Standard output is a pipe whose reader never reads and whose buffer is
// full: the update goes its whole way, the run ends with its own exit code
// and says on standard error that the events were not taken.
TEST_F(EventsEndToEndTest, APipeThatNobodyReadsHoldsNothingUp) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  const std::string filler(4096, 'x');
  while (write(ends[1], filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, 0), 0);  // the tool's writes now wait, as into a stuck reader
  // The tool's standard output is the full pipe's end, which it inherits.
  const int code = RunUnderEmulator(
      {"--printer"}, {"/bin/bash", "-c", "exec \"$0\" --events=- >&" + std::to_string(ends[1]), program_});
  close(ends[1]);
  close(ends[0]);
  ASSERT_EQ(code, 0);
  ExpectUpdated("printer1");
  EXPECT_THAT(LogLines(), testing::Contains(InfoLine("Success!")));
  EXPECT_THAT(Output(), HasSubstr("dlqj417: the events to standard output: the last lines were not taken within "
                                  "1000 ms (nobody reads them?)"));
}

}  // namespace events_e2e
}  // namespace
}  // namespace qj::test
