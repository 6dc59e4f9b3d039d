// The run's events (--events=FILE|-) for whole runs in virtual time: their
// order, the progress's rate by the run's clock, the outcomes with the
// versions the checks read, printer-supplied text kept safe in JSON, and a
// reader that takes nothing, which leaves the run's waits and log as they
// are without events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run_events.h"
#include "tests/scenario/scenario_support.h"
#include "tests/support/gated_writes.h"
#include "tests/support/report_schema.h"
#include "tests/support/string_console.h"
#include "tests/support/threaded_virtual_clock.h"

namespace qj {
namespace {
namespace run_events {

using nlohmann::json;
using testing::ElementsAre;
using testing::ElementsAreArray;
using namespace test;

// Every call of the dialogs' progress with the clock's tick, by printer.
class ProgressTicks final : public RunObserver {
 public:
  explicit ProgressTicks(Clock& clock) : clock_(clock) {}
  void ProgressChanged(int printer, const ProgressView&) override {
    std::lock_guard hold(mutex_);
    ticks[printer].push_back(clock_.TickCount());
  }
  std::map<int, std::vector<std::uint32_t>> ticks;

 private:
  Clock& clock_;
  std::mutex mutex_;
};

// The ticks at which a progress line is due: the first, then each that
// comes a second or more after the last one told.
std::vector<std::uint32_t> DueTicks(const std::vector<std::uint32_t>& ticks) {
  std::vector<std::uint32_t> due;
  for (const std::uint32_t tick : ticks) {
    if (due.empty() || tick - due.back() >= kEventsProgressIntervalMs) due.push_back(tick);
  }
  return due;
}

std::vector<json> ParseLines(const std::string& text) {
  std::vector<json> events;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "a line without its end";
    if (end == std::string::npos) break;
    events.push_back(json::parse(text.substr(at, end - at)));
    at = end + 1;
  }
  return events;
}

json AreasJson(const AreaTexts& texts) {
  static const char* const kLabels[] = {"DATA1(M)", "DATA2(T)", "DATA3(F)"};
  json areas = json::array();
  for (int i = 0; i < 3; ++i) {
    areas.push_back(json{{"area", kLabels[i]}, {"version", texts.versions[i]}, {"checksum", texts.checksums[i]}});
  }
  return areas;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// What a case expects of one printer: its outcome, the step that failed
// ("" for none), and whether the version checks before and after the
// download read its areas (which are then those the emulated printer
// held before the run and holds after it; else null).
struct PrinterExpectation {
  const char* outcome;
  const char* failedStep;
  bool before;
  bool after;
};

struct EventsCase {
  const char* name;
  std::function<void(qjemu::EmulatedUsbBus&)> printers;
  std::vector<std::string> arguments;
  int exitCode;
  const char* mode;
  // By printer number; a printer not named has no printer_ended.
  std::map<int, PrinterExpectation> ended;
  // The printers the run heard of, and the serial each sent.
  std::map<int, std::string> appeared;
};

void PrintTo(const EventsCase& c, std::ostream* os) { *os << c.name; }

qjemu::PrinterConfig Serial(const std::string& serial) {
  qjemu::PrinterConfig config;
  config.serial = serial;
  return config;
}

qjemu::PrinterConfig Newest(const std::string& serial) {
  qjemu::PrinterConfig config = Serial(serial);
  config.initialVersions = {"316F83", "318D81", "317B31"};
  return config;
}

// Bytes a printer might send that a careless writer would break a line or
// a document with: quotes, backslashes, line ends, control bytes, a byte
// that is not UTF-8 and an escape sequence.
const std::string kHostileSerial("Q\"J\\\n\r{\"v\":2}\x1b[2J\x07\xff\xc3(\x7f");

const EventsCase kCases[] = {
    {"OneUpdated",
     [](qjemu::EmulatedUsbBus& bus) { bus.AddPrinter(Serial("QJ417-0001")); },
     {},
     0,
     "one_after_another",
     {{1, {"updated", "", true, true}}},
     {{1, "QJ417-0001"}}},
    {"AlreadyNewest",
     [](qjemu::EmulatedUsbBus& bus) { bus.AddPrinter(Newest("QJ417-0001")); },
     {},
     0,
     "one_after_another",
     {{1, {"already_newest", "", true, false}}},
     {{1, "QJ417-0001"}}},
    {"FailsInTheTransfer",
     [](qjemu::EmulatedUsbBus& bus) {
       bus.AddPrinter(Serial("QJ417-0001")).Change([](qjemu::Behaviour& b) {
         b.faults.stall = qjemu::Trigger{qjemu::Step::kImageData, 1, 0, 0};
       });
     },
     {},
     2,
     "one_after_another",
     {{1, {"failed", "sending_images", true, false}}},
     {{1, "QJ417-0001"}}},
    {"HostileSerial",
     [](qjemu::EmulatedUsbBus& bus) {
       bus.AddPrinter().Change([](qjemu::Behaviour& b) { b.reportedSerial = kHostileSerial; });
     },
     {},
     0,
     "one_after_another",
     {{1, {"updated", "", true, true}}},
     {{1, kHostileSerial}}},
    {"OnlyTheSecondOfTwo",
     [](qjemu::EmulatedUsbBus& bus) {
       bus.AddPrinter(Serial("QJ417-0001"));
       bus.AddPrinter(Serial("QJ417-0002"));
     },
     {"2"},
     0,
     "one_after_another",
     {{2, {"updated", "", true, true}}},
     {{1, "QJ417-0001"}, {2, "QJ417-0002"}}},
    {"SecondOfTwoRefusedAsPrinting",
     [](qjemu::EmulatedUsbBus& bus) {
       bus.AddPrinter(Serial("QJ417-0001"));
       bus.AddPrinter(Serial("QJ417-0002")).Change([](qjemu::Behaviour& b) { b.firstBlock = qjemu::kPrinting; });
     },
     {},
     1,
     "one_after_another",
     {},
     {{1, "QJ417-0001"}, {2, "QJ417-0002"}}},
    {"ThreeSideBySideTheSecondFailing",
     [](qjemu::EmulatedUsbBus& bus) {
       bus.AddPrinter(Serial("QJ417-0001"));
       bus.AddPrinter(Serial("QJ417-0002")).Change([](qjemu::Behaviour& b) {
         b.faults.wrongHeader = qjemu::Trigger{qjemu::Step::kVersionRequest, qjemu::kAnyKind, 0, 0};
       });
       bus.AddPrinter(Newest("QJ417-0003"));
     },
     {"--parallel"},
     2,
     "side_by_side",
     {{1, {"updated", "", true, true}},
      {2, {"failed", "checking_versions", false, false}},
      {3, {"already_newest", "", true, false}}},
     {{1, "QJ417-0001"}, {2, "QJ417-0002"}, {3, "QJ417-0003"}}},
};

class RunEventsTest : public ScenarioFixture, public testing::WithParamInterface<EventsCase> {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    console_ = &console;
    WriteSettings("LoaderTimer=2\nResetTimer=1\n");
  }
  void TearDown() override { DrainMessages(); }

  // The case's run, side by side on a clock that several printer threads
  // may sleep on at once.
  int RunCase(const EventsCase& c, std::vector<std::string> arguments) {
    const bool sideBySide = std::find(arguments.begin(), arguments.end(), "--parallel") != arguments.end();
    if (!sideBySide) {
      c.printers(bus_);
      ticks_ = std::make_unique<ProgressTicks>(clock_);
      observer_ = ticks_.get();
      return Areas(bus_, [&] { return RunProgram(std::move(arguments)); });
    }
    c.printers(fleet_);
    ticks_ = std::make_unique<ProgressTicks>(fleetClock_);
    observer_ = ticks_.get();
    return Areas(fleet_, [&] { return RunProgramOn(fleet_, std::move(arguments), nullptr, &fleetClock_); });
  }

  // The run, with each printer's areas before and after it, by number.
  int Areas(qjemu::EmulatedUsbBus& bus, const std::function<int()>& run) {
    for (std::size_t i = 0; i < bus.PrinterCount(); ++i) before_[static_cast<int>(i) + 1] = AreasOf(bus.Printer(i));
    const int exitCode = run();
    for (std::size_t i = 0; i < bus.PrinterCount(); ++i) after_[static_cast<int>(i) + 1] = AreasOf(bus.Printer(i));
    return exitCode;
  }
  std::map<int, AreaTexts> before_;
  std::map<int, AreaTexts> after_;

  StringConsole console;
  std::string eventsPath = dir_ / "events.jsonl";
  ThreadedVirtualClock fleetClock_{1000};
  qjemu::EmulatedUsbBus fleet_{fleetClock_};
  std::unique_ptr<ProgressTicks> ticks_;
};

TEST_P(RunEventsTest, TellTheRunInItsOrder) {
  const EventsCase& c = GetParam();
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back("--events=" + eventsPath);

  ASSERT_EQ(RunCase(c, arguments), c.exitCode);

  EXPECT_EQ(console.out, "");
  // Off a terminal only a failed run says anything: its one closing line.
  if (c.exitCode == 0) {
    EXPECT_EQ(console.err, "");
  } else {
    EXPECT_THAT(console.err, testing::StartsWith("dlqj417: exit " + std::to_string(c.exitCode) + ": "));
    EXPECT_EQ(std::count(console.err.begin(), console.err.end(), '\n'), 1);
  }
  const std::string text = ReadFile(eventsPath);
  ExpectEventsValidAgainstSchema({eventsPath});
  const std::vector<json> events = ParseLines(text);
  ASSERT_GE(events.size(), 3u);

  // The run's frame, every line numbered without a gap.
  EXPECT_EQ(events.front()["kind"], "run_began");
  EXPECT_EQ(events.front()["mode"], c.mode);
  EXPECT_EQ(events.front()["ms"], 0);
  EXPECT_EQ(events[1]["kind"], "finding_printers");
  EXPECT_EQ(events.back()["kind"], "run_ended");
  EXPECT_EQ(events.back()["exit"]["code"], c.exitCode);
  EXPECT_EQ(events.back()["interrupted"], false);
  std::uint32_t lastMs = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["v"], 1);
    EXPECT_EQ(events[i]["seq"], i + 1);
    if (c.mode != std::string("side_by_side")) {
      // One thread: its clock only goes forward.
      EXPECT_GE(events[i]["ms"].get<std::uint32_t>(), lastMs) << events[i].dump();
      lastMs = events[i]["ms"].get<std::uint32_t>();
    }
  }

  // Each printer: it appears once, before anything else of it, with the
  // serial it sent; its phases, progress and outcome carry its appearance.
  std::map<int, int> appearanceOf;
  std::map<int, std::vector<std::string>> phasesOf;
  std::map<int, std::vector<std::uint32_t>> progressMsOf;
  std::map<int, json> endedOf;
  std::map<std::string, int> tally;
  for (const json& e : events) {
    if (!e.contains("printer")) continue;
    const int printer = e["printer"].get<int>();
    SCOPED_TRACE(e.dump());
    if (e["kind"] == "printer_appeared") {
      EXPECT_FALSE(appearanceOf.count(printer)) << "appeared twice";
      appearanceOf[printer] = e["appearance"].get<int>();
      EXPECT_EQ(FromHex(e["serial"]["hex"].get<std::string>()), c.appeared.at(printer));
      EXPECT_EQ(e["device"]["text"], fleet_.PrinterCount() > 0 ? fleet_.PrinterName(printer - 1)
                                                                : bus_.PrinterName(printer - 1));
      continue;
    }
    ASSERT_TRUE(appearanceOf.count(printer)) << "before its appearance";
    EXPECT_EQ(e["appearance"], appearanceOf[printer]);
    if (e["kind"] == "phase_began") phasesOf[printer].push_back(e["phase"].get<std::string>());
    if (e["kind"] == "progress") progressMsOf[printer].push_back(e["ms"].get<std::uint32_t>());
    if (e["kind"] == "printer_ended") {
      EXPECT_FALSE(endedOf.count(printer)) << "ended twice";
      endedOf[printer] = e;
      ++tally[e["outcome"].get<std::string>()];
    }
  }
  std::map<int, std::string> appeared;
  for (const auto& [printer, appearance] : appearanceOf) {
    appeared[printer] = c.appeared.at(printer);
    for (const auto& [other, otherAppearance] : appearanceOf) {
      if (other != printer) {
        EXPECT_NE(appearance, otherAppearance);
      }
    }
  }
  EXPECT_EQ(appeared, c.appeared);

  ASSERT_EQ(endedOf.size(), c.ended.size());
  for (const auto& [printer, expected] : c.ended) {
    SCOPED_TRACE("printer " + std::to_string(printer));
    ASSERT_TRUE(endedOf.count(printer));
    const json& e = endedOf[printer];
    EXPECT_EQ(e["outcome"], expected.outcome);
    if (*expected.failedStep == '\0') {
      EXPECT_TRUE(e["failed_step"].is_null());
    } else {
      EXPECT_EQ(e["failed_step"], expected.failedStep);
    }
    EXPECT_EQ(e["before"], expected.before ? AreasJson(before_[printer]) : json(nullptr));
    EXPECT_EQ(e["after"], expected.after ? AreasJson(after_[printer]) : json(nullptr));
    if (expected.outcome == std::string("updated")) {
      EXPECT_EQ(after_[printer], Carried());
    }
    EXPECT_EQ(FromHex(e["serial"]["hex"].get<std::string>()), c.appeared.at(printer));
    // Its phases begin with the opening and end after loader mode is left,
    // when it got that far.
    ASSERT_FALSE(phasesOf[printer].empty());
    EXPECT_EQ(phasesOf[printer].front(), "opening");
    if (expected.outcome != std::string("failed") || std::string(expected.failedStep) != "waking_up") {
      EXPECT_EQ(phasesOf[printer].back(), "leaving_loader_mode");
    }
    // The progress's rate: a line when the first dialog state comes, then
    // one for each state a second or more after the last told, by the
    // run's clock.
    const std::vector<std::uint32_t> due = DueTicks(ticks_->ticks[printer]);
    ASSERT_EQ(progressMsOf[printer].size(), due.size());
    for (std::size_t i = 1; i < due.size(); ++i) {
      EXPECT_EQ(progressMsOf[printer][i] - progressMsOf[printer][0], due[i] - due[0]);
      EXPECT_GE(progressMsOf[printer][i] - progressMsOf[printer][i - 1], kEventsProgressIntervalMs);
    }
    // More dialog states came than lines were written: the rate held.
    EXPECT_GT(ticks_->ticks[printer].size(), due.size());
  }
  const json& counted = events.back()["tally"];
  EXPECT_EQ(counted["updated"], tally["updated"]);
  EXPECT_EQ(counted["already_newest"], tally["already_newest"]);
  EXPECT_EQ(counted["failed"], tally["failed"]);
  // Every target the run did not end is counted as not started.
  const auto targets = std::find_if(events.begin(), events.end(),
                                    [](const json& e) { return e["kind"] == "printers_counted"; });
  ASSERT_NE(targets, events.end());
  EXPECT_EQ(counted["not_started"], (*targets)["targets"].size() - endedOf.size());

  // Printer-supplied text never reaches a line raw.
  for (const char ch : text) {
    EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << "byte " << int(static_cast<unsigned char>(ch));
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, RunEventsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EventsCase>& info) { return std::string(info.param.name); });

class RunEventsWaitsTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    WriteSettings("LoaderTimer=2\nResetTimer=1\n");
  }
  void TearDown() override { DrainMessages(); }

  struct Run {
    int exitCode;
    std::vector<std::uint32_t> sleeps;
    std::vector<std::string> log;
    std::vector<std::string> commands;
  };

  // One printer's update with the arguments, on a bus and clock of its own.
  Run RunOnePrinter(std::vector<std::string> arguments, Console* console) {
    VirtualClock clock(1000);
    qjemu::EmulatedUsbBus bus(clock);
    qjemu::PrinterModel& printer = bus.AddPrinter();
    std::filesystem::remove(logPath_);
    console_ = console;
    Run run;
    run.exitCode = RunProgramOn(bus, std::move(arguments), nullptr, &clock);
    run.sleeps = clock.Sleeps();
    run.log = LogLines();
    run.commands = CommandNames(printer);
    return run;
  }
};

// Standard output that takes nothing (a pipe that nobody reads): the run's
// waits, its commands and its log are those of a run without events, and
// the run ends with its own exit code, having said on standard error that
// the events were not all taken.
TEST_F(RunEventsWaitsTest, AReaderThatTakesNothingChangesNoWaitOfTheRun) {
  StringConsole plain;
  const Run without = RunOnePrinter({}, &plain);
  ASSERT_EQ(without.exitCode, 0);

  // The console outlives any writer left behind on it.
  static const auto gate = std::make_shared<GatedWrites>();
  static std::string errors;
  static StandardConsole& stuck = *new StandardConsole(StandardStreamWrites{
      [](std::string_view text) { return gate->Write(text); },
      [](std::string_view text) {
        errors.append(text);
        return StreamWrite::kWritten;
      }});
  const Run with = RunOnePrinter({"--events=-"}, &stuck);

  EXPECT_EQ(with.exitCode, 0);
  EXPECT_EQ(with.sleeps, without.sleeps);
  EXPECT_EQ(with.log, without.log);
  EXPECT_EQ(with.commands, without.commands);
  EXPECT_TRUE(gate->WaitForBegun(1));
  EXPECT_TRUE(stuck.FinishErrLines());
  EXPECT_THAT(errors, testing::HasSubstr("dlqj417: the events to standard output: the last lines were not taken"));
  // Once the reader takes them, the lines that were queued come whole.
  gate->Open();
  ASSERT_TRUE(gate->WaitForEnded(1));
  const std::string taken = gate->Text();
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(taken.back(), '\n');
  EXPECT_EQ(ParseLines(taken).front()["kind"], "run_began");
}

// The events beside a run's report and its terminal display: each gets the
// whole run.
TEST_F(RunEventsWaitsTest, EventsToStandardOutputBesideAReportInAFile) {
  StringConsole console;
  const std::string reportPath = dir_ / "report.json";
  const Run run = RunOnePrinter({"--events=-", "--report=" + reportPath}, &console);
  ASSERT_EQ(run.exitCode, 0);
  const std::vector<json> events = ParseLines(console.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "run_ended");
  const json report = json::parse(ReadFile(reportPath));
  ASSERT_EQ(report["printers"].size(), 1u);
  const auto ended = std::find_if(events.begin(), events.end(),
                                  [](const json& e) { return e["kind"] == "printer_ended"; });
  ASSERT_NE(ended, events.end());
  EXPECT_EQ((*ended)["after"], json::parse(report["printers"][0]["after"].dump()));
  EXPECT_EQ((*ended)["outcome"], report["printers"][0]["outcome"]);
}

}  // namespace run_events
}  // namespace
}  // namespace qj
