// The run's JSON report (--report=FILE) and the printer list as JSON: what
// they say is checked against the log the same run wrote, each document is
// validated against docs/report.schema.json (where the validator is there),
// and a report that cannot be written changes neither the log nor the exit
// code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/emulated_usb_bus.h"
#include "platform/outside_text.h"
#include "platform/stop_requests.h"
#include "platform/window/window.h"
#include "res/message_ids.h"
#include "res/string_table.h"
#include "tests/support/expected_log.h"
#include "tests/scenario/scenario_support.h"
#include "tests/support/report_schema.h"
#include "tests/support/scenario_fixture.h"
#include "tests/support/string_console.h"
#include "tests/support/system.h"
#include "tests/support/threaded_virtual_clock.h"

namespace qj {
namespace {

using nlohmann::json;
using testing::ElementsAreArray;
using testing::HasSubstr;

// The log's English text of a message id, as its lines hold it.
std::string LoggedText(std::uint32_t id) {
  std::string text;
  for (const char c : LoadString(id)) {
    if (c == '\n') text += "<LF>";
    else if (c == '\r') text += "<CR>";
    else text += c;
  }
  return text;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// The three area lines that follow a heading of the log, as the report
// writes areas; null when the heading is not there.
json AreasAfterHeading(const std::vector<std::string>& lines, const std::string& heading) {
  const auto at = std::find(lines.begin(), lines.end(), test::InfoLine(heading));
  if (at == lines.end()) return nullptr;
  json areas = json::array();
  for (int i = 1; i <= 3 && at + i != lines.end(); ++i) {
    const std::string& line = *(at + i);
    const std::size_t v = line.find(":version[");
    const std::size_t c = line.find("]  CheckSum[");
    if (v == std::string::npos || c == std::string::npos) return "malformed: " + line;
    areas.push_back(json{{"area", line.substr(30, v - 30)},
                         {"version", line.substr(v + 9, c - v - 9)},
                         {"checksum", line.substr(c + 12, line.size() - c - 13)}});
  }
  return areas;
}

// The report's areas without their order of keys.
json Plain(const nlohmann::ordered_json& areas) { return json::parse(areas.dump()); }

struct ReportCase {
  const char* name;
  std::function<void(qjemu::EmulatedUsbBus&)> printers;
  std::vector<std::string> arguments;
  int exitCode;
  // Each printer's outcome and failed step ("" for none), by number.
  std::vector<std::pair<const char*, const char*>> outcomes;
  // The message ids of error level that each printer's update logged.
  std::vector<std::vector<std::uint32_t>> errors;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

qjemu::PrinterConfig Printer(const char* serial) {
  qjemu::PrinterConfig config;
  config.serial = serial;
  return config;
}

const ReportCase kCases[] = {
    {"RoadRun", [](qjemu::EmulatedUsbBus& bus) { bus.AddPrinter(); }, {}, 0, {{"updated", ""}}, {{}}},
    {"FailingPrinter",
     [](qjemu::EmulatedUsbBus& bus) {
       bus.AddPrinter().Change([](qjemu::Behaviour& b) {
         b.faults.disconnect = qjemu::ByteFault{qjemu::Trigger{qjemu::Step::kImageData, 1, 0, 0}, 5000};
       });
     },
     {},
     2,
     {{"failed", "sending_images"}},
     {{kMsgCommandErrorDownload, kMsgFailed, kMsgCommandErrorResetLoaderMode, kMsgFailed}}},
    {"AlreadyNewest",
     [](qjemu::EmulatedUsbBus& bus) {
       qjemu::PrinterConfig config = Printer("QJ417-0001");
       config.initialVersions = {"316F83", "318D81", "317B31"};
       bus.AddPrinter(config);
     },
     {},
     0,
     {{"already_newest", ""}},
     {{kMsgNewestVersion}}},
    {"SerialWithControlBytesAndInvalidUtf8",
     [](qjemu::EmulatedUsbBus& bus) {
       bus.AddPrinter().Change([](qjemu::Behaviour& b) {
         b.reportedSerial = std::string("QJ\x1b[2J\x07\tA\xff\xfe\xc3(\\\"\x01", 15);
       });
     },
     {},
     0,
     {{"updated", ""}},
     {{}}},
    {"TwoPrintersTheSecondFailingSideBySide",
     [](qjemu::EmulatedUsbBus& bus) {
       bus.AddPrinter(Printer("QJ417-0001"));
       bus.AddPrinter(Printer("QJ417-0002")).Change([](qjemu::Behaviour& b) {
         b.faults.wrongHeader = qjemu::Trigger{qjemu::Step::kVersionRequest, qjemu::kAnyKind, 0, 0};
       });
     },
     {"--parallel"},
     2,
     {{"updated", ""}, {"failed", "checking_versions"}},
     {{}, {kMsgVersionCheckErrorBefore, kMsgFailedVersionInformation}}},
    {"SecondOfTwoRefusedAsPrinting",
     [](qjemu::EmulatedUsbBus& bus) {
       bus.AddPrinter(Printer("QJ417-0001"));
       bus.AddPrinter(Printer("QJ417-0002")).Change([](qjemu::Behaviour& b) { b.firstBlock = qjemu::kPrinting; });
     },
     {},
     1,
     {{"not_started", ""}, {"not_started", ""}},
     {{}, {}}},
    {"OnlyTheSecondOfTwo",
     [](qjemu::EmulatedUsbBus& bus) {
       bus.AddPrinter(Printer("QJ417-0001"));
       bus.AddPrinter(Printer("QJ417-0002"));
     },
     {"2"},
     0,
     {{"not_started", ""}, {"updated", ""}},
     {{}, {}}},
};

class RunReportTest : public test::ScenarioFixture, public testing::WithParamInterface<ReportCase> {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    console_ = &console;
    WriteSettings("LoaderTimer=2\nResetTimer=1\n");
  }

  // The case's printers and run: side by side on a bus whose clock several
  // printer threads may sleep on at once.
  int RunCase(const ReportCase& c, std::vector<std::string> arguments) {
    const bool sideBySide = std::find(arguments.begin(), arguments.end(), "--parallel") != arguments.end();
    if (!sideBySide) {
      c.printers(bus_);
      return RunProgram(std::move(arguments));
    }
    c.printers(fleet_);
    return RunProgramOn(fleet_, std::move(arguments), nullptr, &fleetClock_);
  }

  StringConsole console;
  std::string reportPath = dir_ / "report.json";
  ThreadedVirtualClock fleetClock_{1000};
  qjemu::EmulatedUsbBus fleet_{fleetClock_};
};

TEST_P(RunReportTest, SaysWhatTheLogSays) {
  const ReportCase& c = GetParam();
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back("--report=" + reportPath);

  ASSERT_EQ(RunCase(c, arguments), c.exitCode);

  const std::string text = test::ReadFile(reportPath);
  ASSERT_FALSE(text.empty());
  EXPECT_FALSE(std::filesystem::exists(reportPath + ".partial"));
  // Nothing else on standard error than a failed run's closing line.
  if (c.exitCode == 0) {
    EXPECT_EQ(console.err, "");
  } else {
    EXPECT_THAT(console.err, testing::MatchesRegex("dlqj417: exit " + std::to_string(c.exitCode) + ": [^\n]*\n"));
  }
  // Valid JSON in UTF-8 whatever the printers sent (parse throws otherwise).
  const json report = json::parse(text);
  test::ExpectValidAgainstSchema({reportPath});
  const std::vector<std::string> lines = LogLines();

  EXPECT_EQ(report["kind"], "run");
  EXPECT_EQ(report["exit"]["code"], c.exitCode);
  EXPECT_EQ(report["interrupted"], false);
  ASSERT_EQ(report["printers"].size(), c.outcomes.size());

  std::vector<std::string> reportedErrors;
  for (const json& m : report["messages"]) {
    if (m["level"] == "E") reportedErrors.push_back(LoggedText(m["id"].get<std::uint32_t>()));
  }
  for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
    SCOPED_TRACE("printer " + std::to_string(i + 1));
    const json& p = report["printers"][i];
    const int number = static_cast<int>(i) + 1;
    EXPECT_EQ(p["number"], number);
    EXPECT_EQ(p["outcome"], c.outcomes[i].first);
    const std::string failedStep = c.outcomes[i].second;
    if (failedStep.empty()) {
      EXPECT_TRUE(p["failed_step"].is_null());
    } else {
      EXPECT_EQ(p["failed_step"], failedStep);
    }
    // The serial as the log's discovery line holds it, byte for byte.
    const std::string prefix = std::string(30, ' ') + "Printer" + std::to_string(number) + " iSerial : ";
    const auto serialLine = std::find_if(lines.begin(), lines.end(),
                                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    if (c.exitCode == 1) {
      // Discovery ended early: the log lists no serial, the report still
      // has what the printers sent, and says which one was refused.
      EXPECT_EQ(serialLine, lines.end());
      EXPECT_EQ(p["discovery"], number == 2 ? "refused" : "passed");
    } else {
      ASSERT_NE(serialLine, lines.end());
      EXPECT_EQ(FromHex(p["serial"]["hex"].get<std::string>()), serialLine->substr(prefix.size()));
    }
    for (const char ch : p["serial"]["text"].get<std::string>()) {
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "a byte a terminal would act on: " << int(ch);
    }
    EXPECT_EQ(p["target"], c.arguments != std::vector<std::string>{"2"} || number == 2);
    // The error lines of its update, by id.
    std::vector<std::uint32_t> errorIds;
    for (const json& m : p["messages"]) {
      if (m["level"] == "E") {
        errorIds.push_back(m["id"].get<std::uint32_t>());
        reportedErrors.push_back(LoggedText(m["id"].get<std::uint32_t>()));
      }
    }
    EXPECT_THAT(errorIds, ElementsAreArray(c.errors[i]));
    // Phases follow each other without a gap.
    std::uint32_t next = 0;
    for (const json& phase : p["phases"]) {
      EXPECT_EQ(phase["start_ms"], next);
      next = phase["start_ms"].get<std::uint32_t>() + phase["duration_ms"].get<std::uint32_t>();
      if (phase["phase"] == "entering_loader_mode" && p["outcome"] != "failed") {
        EXPECT_GE(phase["duration_ms"].get<std::uint32_t>(), 2000u) << "LoaderTimer=2";
      }
    }
  }
  // Every error line of the log is one the report names, and no other.
  std::vector<std::string> loggedErrors;
  for (const std::string& line : lines) {
    if (line.rfind("<stamp>[E]", 0) == 0) loggedErrors.push_back(line.substr(10));
  }
  std::sort(loggedErrors.begin(), loggedErrors.end());
  std::sort(reportedErrors.begin(), reportedErrors.end());
  EXPECT_EQ(reportedErrors, loggedErrors);

  // The versions before and after, as the sequential run's log lists them.
  if (c.arguments.empty()) {
    const json& p = report["printers"][0];
    EXPECT_EQ(p["before"].is_null() ? json(nullptr) : Plain(p["before"]),
              AreasAfterHeading(lines, test::text::kBeforeDataHeading));
    EXPECT_EQ(p["after"].is_null() ? json(nullptr) : Plain(p["after"]),
              AreasAfterHeading(lines, test::text::kAfterDataHeading));
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, RunReportTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------- every watcher at once

// What a watcher from outside heard: each printer's end.
class EndsHeard final : public RunObserver {
 public:
  void PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase) override {
    const std::lock_guard<std::mutex> hold(lock_);
    ends_.push_back(std::to_string(printer) + (outcome == PrinterOutcome::kFailed ? " failed" : " passed"));
  }
  std::vector<std::string> Sorted() const {
    const std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> ends = ends_;
    std::sort(ends.begin(), ends.end());
    return ends;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> ends_;
};

struct WatchedCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* mode;             // the report's
  int targetPrinter;            // the report's; 0 for none
  const char* closing;          // how the terminal's closing line goes on after the step
  std::vector<std::string> ends;  // what the watcher from outside heard, sorted
};

void PrintTo(const WatchedCase& c, std::ostream* os) { *os << c.name; }

class WatchedReportTest : public test::ScenarioFixture, public testing::WithParamInterface<WatchedCase> {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    console_ = &console;
    console.errIsTerminal = true;
    observer_ = &heard;
    test::SetEnv("TERM", "dumb");
    WriteSettings("LoaderTimer=1\nResetTimer=1\n");
  }

  StringConsole console;
  EndsHeard heard;
  ThreadedVirtualClock fleetClock_{1000};
  qjemu::EmulatedUsbBus fleet_{fleetClock_};
};

// The terminal display, the report and a watcher from outside all watch one
// run, and the run, the closing line and the report read the same request:
// two printers, the second failing its version check.
TEST_P(WatchedReportTest, TheDisplayTheReportAndAnOutsideWatcherSeeOneRun) {
  const WatchedCase& c = GetParam();
  fleet_.AddPrinter(Printer("QJ417-0001"));
  fleet_.AddPrinter(Printer("QJ417-0002")).Change([](qjemu::Behaviour& b) {
    b.faults.wrongHeader = qjemu::Trigger{qjemu::Step::kVersionRequest, qjemu::kAnyKind, 0, 0};
  });
  const std::string path = dir_ / "report.json";
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back("--report=" + path);

  ASSERT_EQ(RunProgramOn(fleet_, arguments, nullptr, &fleetClock_), 2);

  const json report = json::parse(test::ReadFile(path));
  EXPECT_EQ(report["mode"], c.mode);
  EXPECT_EQ(report["target_printer"], c.targetPrinter >= 1 ? json(c.targetPrinter) : json(nullptr));
  EXPECT_EQ(report["printers"][1]["outcome"], "failed");
  EXPECT_EQ(report["printers"][0]["outcome"], c.targetPrinter == 2 ? "not_started" : "updated");
  EXPECT_THAT(console.err, HasSubstr("#2 QJ417-0002  FAILED at the version check\n"));
  EXPECT_THAT(console.err, HasSubstr("dlqj417: exit 2: printer 2 (QJ417-0002) failed at the version check" +
                                     std::string(c.closing) + "; see the log "));
  EXPECT_EQ(heard.Sorted(), c.ends);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WatchedReportTest,
    testing::Values(WatchedCase{"OneAfterTheOther", {}, "one_after_another", 0, ", the ones after it were not touched",
                                {"1 passed", "2 failed"}},
                    WatchedCase{"SideBySide", {"--parallel"}, "side_by_side", 0,
                                "; every other one was updated or already held the carried data",
                                {"1 passed", "2 failed"}},
                    // One printer by number goes alone, --parallel or not.
                    WatchedCase{"TheSecondAloneOfAParallelRun", {"--parallel", "2"}, "one_after_another", 2,
                                ", the ones after it were not touched", {"2 failed"}}),
    [](const testing::TestParamInfo<WatchedCase>& info) { return std::string(info.param.name); });

class RunReportPlaceTest : public test::ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    console_ = &console;
    WriteSettings("LoaderTimer=1\nResetTimer=1\n");
    bus_.AddPrinter();
  }
  StringConsole console;
};

// A place where no report can be written: one line on standard error, and
// the run, its log and its exit code as without the option.
TEST_F(RunReportPlaceTest, AReportThatCannotBeWrittenChangesNothingElse) {
  struct Place {
    const char* name;
    std::string path;
  };
  std::vector<Place> places = {
      {"a folder", dir_.path().string()},
      {"a missing folder", dir_ / "no/such/folder/report.json"},
  };
#ifndef _WIN32
  // Not even root may create a file there.
  places.push_back({"an unwritable place", "/proc/dlqj417-report.json"});
#endif
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    std::filesystem::remove(logPath_);
    console.err.clear();
    const int exitCode = RunProgram({"--report=" + place.path});
    EXPECT_EQ(exitCode, 0);
    std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count(console.err.begin(), console.err.end(), '\n'), 1) << console.err;
    // The path as a terminal shows it (a Windows path's backslashes doubled).
    EXPECT_THAT(console.err, HasSubstr("the report " + EscapeForTerminal(place.path) + " was not written"));
    EXPECT_FALSE(std::filesystem::exists(place.path + ".partial"));
    EXPECT_EQ(lines.back(), test::InfoLine("end [dlqj417] <<<"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), test::InfoLine(test::text::kSuccess)), lines.end());
  }
}

// A request to stop while the first of two printers sends its images: that
// printer is finished, the second is not started, and the report is written
// whole all the same.
TEST_F(RunReportPlaceTest, AnInterruptedRunIsReportedWhole) {
  StopRequests stop;
  stop_ = &stop;
  qjemu::PrinterConfig second;
  second.serial = "QJ417-0002";
  bus_.AddPrinter(second);
  // The first printer (added in SetUp) is asked to stop at its DATA2(T).
  bool asked = false;
  bus_.Printer(0).SetCommandObserver([&](const qjemu::ReceivedCommand& received) {
    if (!asked && received.Describe() == "start image 't'") {
      asked = true;
      stop.Request(2);
    }
  });
  const std::string path = dir_ / "report.json";
  ASSERT_EQ(RunProgram({"--report=" + path}), 130);

  test::ExpectValidAgainstSchema({path});
  const json report = json::parse(test::ReadFile(path));
  EXPECT_EQ(report["interrupted"], true);
  EXPECT_EQ(report["exit"]["code"], 130);
  EXPECT_EQ(report["printers"][0]["outcome"], "updated");
  EXPECT_EQ(report["printers"][1]["outcome"], "not_started");
  EXPECT_EQ(report["printers"][1]["target"], true);
  ASSERT_EQ(report["messages"].size(), 1u);
  EXPECT_EQ(report["messages"][0]["id"], kMsgInterrupted);
  const std::vector<std::string> lines = LogLines();
  EXPECT_THAT(lines, testing::Contains(test::ErrorLine(LoggedText(kMsgInterrupted).replace(
                         LoggedText(kMsgInterrupted).find("%s"), 2, "2"))));
}

// The session ends all the same while the first of two printers sends its
// images (the user forced it): the report is written before the process
// would be ended, and not again when the run returns.
TEST_F(RunReportPlaceTest, WhenTheSessionEndsAllTheSameTheReportIsWrittenFirstAndOnce) {
  qjemu::PrinterConfig second;
  second.serial = "QJ417-0002";
  bus_.AddPrinter(second);
  const std::string path = dir_ / "report.json";
  std::string atTheEnd;
  test::AfterCommand(bus_.Printer(0), "start image 't'", 1, [&] {
    MainWindow()->SendMessage(Msg::QueryEndSession);
    MainWindow()->SendMessage(Msg::EndSession, 1);
    atTheEnd = test::ReadFile(path);
    // Told apart from a second writing.
    test::WriteFile(path, "written at the session's end");
  });

  ASSERT_EQ(RunProgram({"--report=" + path}), 129);

  ASSERT_FALSE(atTheEnd.empty()) << "no report when the session ended";
  const json report = json::parse(atTheEnd);
  EXPECT_EQ(report["kind"], "run");
  EXPECT_EQ(report["interrupted"], true);
  EXPECT_EQ(report["printers"][1]["outcome"], "not_started");
  EXPECT_EQ(test::ReadFile(path), "written at the session's end");
}

TEST_F(RunReportPlaceTest, StandardOutputGetsTheDocumentAlone) {
  ASSERT_EQ(RunProgram({"--report=-"}), 0);
  const json report = json::parse(console.out);
  EXPECT_EQ(report["printers"][0]["outcome"], "updated");
  EXPECT_EQ(console.out.back(), '\n');
}

TEST_F(RunReportPlaceTest, AnEarlierReportIsReplacedWhole) {
  const std::string path = dir_ / "report.json";
  test::WriteFile(path, std::string(100000, 'x'));
  ASSERT_EQ(RunProgram({"--report=" + path}), 0);
  EXPECT_EQ(json::parse(test::ReadFile(path))["exit"]["code"], 0);
}

TEST_F(RunReportPlaceTest, TheListAsJsonHasEveryPrinterAndIsValid) {
  qjemu::PrinterConfig second;
  second.serial = "QJ417-0002";
  bus_.AddPrinter(second).Change([](qjemu::Behaviour& b) { b.reportedSerial = std::string("B\x1b\xff", 3); });
  ASSERT_EQ(RunProgram({"--list", "--json"}), 0);
  const std::string path = dir_ / "list.json";
  test::WriteFile(path, console.out);
  test::ExpectValidAgainstSchema({path});
  const json list = json::parse(console.out);
  EXPECT_EQ(list["kind"], "printer-list");
  ASSERT_EQ(list["printers"].size(), 2u);
  EXPECT_EQ(list["printers"][0]["serial"]["text"], "QJ417-0001");
  EXPECT_EQ(list["printers"][1]["serial"]["hex"], "421bff");
  EXPECT_EQ(list["printers"][1]["serial"]["text"], "B\\x1B\\xFF");
  EXPECT_EQ(list["printers"][1]["state"], "idle");
  EXPECT_FALSE(FileExists(logPath_)) << "--list writes no log line";
}

}  // namespace
}  // namespace qj
