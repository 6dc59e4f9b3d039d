#include "app/updater_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "diag/log_file.h"
#include "platform/window/dialog.h"
#include "tests/scenario/scenario_support.h"
#include "tests/support/case_names.h"
#include "tests/support/window_test_access.h"

namespace qj {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using namespace test;

struct NameCase {
  const char* modulePath;
  const char* name;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.modulePath; }

class ApplicationNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(ApplicationNameTest, IsTheFileNameWithoutDirectoryAndExtension) {
  EXPECT_EQ(UpdaterApp::ApplicationName(GetParam().modulePath), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Paths, ApplicationNameTest,
                         testing::Values(NameCase{"/opt/qj417/dlqj417", "dlqj417"},
                                         NameCase{"/home/op/tools/Tool2.exe", "Tool2"},
                                         NameCase{"Tool2.exe", "Tool2"}, NameCase{"dlqj417", "dlqj417"},
                                         NameCase{"/srv/v2.0/updater", "updater"},
                                         NameCase{"/srv/DLQJ417_Ver200.tar.gz", "DLQJ417_Ver200.tar"}),
    qj::test::NumberAndPrint());

class StartUpTest : public ScenarioFixture {
 protected:
  void TearDown() override {
    DrainMessages();
    FailNextWindowCreations(0);
  }
};

struct OutcomeCase {
  const char* name;
  std::function<void(qjemu::EmulatedUsbBus&)> arrange;
  int exitCode;
  // The line before the end line.
  std::string lastRunLine;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class RunOutcomeTest : public StartUpTest, public testing::WithParamInterface<OutcomeCase> {};

// Whatever the run gives, its first line is the start line and its last the
// end line, and the exit code is the run's status.
TEST_P(RunOutcomeTest, TheStartLineComesFirstAndTheEndLineLast) {
  GetParam().arrange(bus_);

  EXPECT_EQ(RunProgram(), GetParam().exitCode);

  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), InfoLine(">>> start [dlqj417]"));
  EXPECT_EQ(lines[lines.size() - 2], GetParam().lastRunLine);
  EXPECT_EQ(lines.back(), InfoLine("end [dlqj417] <<<"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), lines.front()), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), lines.back()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunOutcomeTest,
    testing::Values(
        OutcomeCase{"Success", [](qjemu::EmulatedUsbBus& bus) { bus.AddPrinter(); }, 0,
                    InfoLine(text::kSuccess)},
        OutcomeCase{"NoPrinter", [](qjemu::EmulatedUsbBus&) {}, 1, ErrorLine(text::kNotConnected)},
        OutcomeCase{"PrinterFails",
                    [](qjemu::EmulatedUsbBus& bus) {
                      bus.AddPrinter().Change([](qjemu::Behaviour& b) {
                        b.faults.noReply = qjemu::Trigger{qjemu::Step::kVersionRequest, qjemu::kAnyKind, 0, 0};
                      });
                    },
                    2, InfoLine("iSerial : QJ417-0001 end")}),
    qj::test::NameMember());

TEST_F(StartUpTest, TheLinesCarryTheExecutablesOwnNameAndTheSettingsStayDLQJ417Ini) {
  modulePath_ = dir_ / "Tool2.exe";
  WriteSettings("ResetTimer=0\n");
  bus_.AddPrinter();

  EXPECT_EQ(RunProgram(), 0);

  const auto old = FreshAreas();
  const auto log = ExpectedLog()
                       .Start("Tool2")
                       .CarriedVersions()
                       .Discovered({"QJ417-0001"})
                       .Updated("QJ417-0001", old)
                       .Success()
                       .End("Tool2");
  // The log is where DLQJ417.ini beside Tool2.exe put it, and the reset wait
  // is the one it set.
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(clock_.Elapsed(), 43300u);
}

// The system cannot tell the executable's path: no settings file is read,
// not even a DLQJ417.ini in the current directory, and every default holds:
// the log in ./DLQJ417.log, ten seconds of reset wait.
TEST_F(StartUpTest, WithoutItsOwnPathTheToolReadsNoSettingsFileAndUsesEveryDefault) {
  modulePath_.clear();
  const std::string elsewhere = dir_ / "configured.log";
  WriteFile(dir_ / "DLQJ417.ini", "[Main]\nLogFilePath=" + elsewhere + "\nResetTimer=0\nLoaderTimer=1\n");
  bus_.AddPrinter();
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());

  const int exitCode = RunProgram();
  const std::string logPath = LogFilePath();
  std::filesystem::current_path(old);

  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(logPath, "./DLQJ417.log");
  EXPECT_FALSE(FileExists(elsewhere));
  // Without a path the executable has no name to show either.
  const auto log = ExpectedLog()
                       .Start("")
                       .CarriedVersions()
                       .Discovered({"QJ417-0001"})
                       .Updated("QJ417-0001", FreshAreas())
                       .Success()
                       .End("");
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(clock_.Elapsed(), 53300u);  // the default waits of one run
}

TEST_F(StartUpTest, AMainDialogThatCannotBeCreatedStillGivesTheStartAndEndLinesAndExitCode3) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  FailNextWindowCreations(1);

  EXPECT_EQ(RunProgram(), 3);

  EXPECT_THAT(LogLines(), ElementsAre(InfoLine(">>> start [dlqj417]"),
                                      InfoLine("end [dlqj417] <<<")));
  EXPECT_THAT(printer.Commands(), IsEmpty());
  EXPECT_EQ(clock_.Elapsed(), 0u);
}

TEST_F(StartUpTest, ASecondInstanceEndsAtOnceWithExitCode3WithoutReadingTheSettingsOrWriting) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  // The log's path is process-wide: set it to a place of the test's own, so
  // that a read of the settings would show as a change.
  TempDir elsewhere;
  WriteFile(elsewhere / "DLQJ417.ini", "[Main]\nLogFilePath=" + (elsewhere / "first.log") + "\n");
  LoadLogFilePath(elsewhere / "dlqj417");
  const std::string pathBefore = LogFilePath();
  WriteSettings("");
  auto firstInstance = InstanceGuard::Acquire(guardName_);
  ASSERT_NE(firstInstance, nullptr);
  const std::uint64_t windowsBefore = WindowsCreatedOnThisThread();

  EXPECT_EQ(RunProgram(), 3);

  EXPECT_FALSE(FileExists(logPath_));
  EXPECT_FALSE(FileExists(elsewhere / "first.log"));
  EXPECT_EQ(LogFilePath(), pathBefore);
  EXPECT_EQ(WindowsCreatedOnThisThread(), windowsBefore);  // no dialog was created
  EXPECT_THAT(printer.Commands(), IsEmpty());
  EXPECT_EQ(clock_.Elapsed(), 0u);

  // Once the first instance is gone, the program runs.
  firstInstance.reset();
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(LogFilePath(), logPath_);
  EXPECT_EQ(LogLines().front(), InfoLine(">>> start [dlqj417]"));
}

TEST_F(StartUpTest, InitInstanceNeverAsksForAMessageLoopAndExitInstanceGivesTheRunStatus) {
  WriteSettings("");
  bus_.AddPrinter();
  UpdaterApp app(RunEnvironment{clock_, bus_, modulePath_}, ProgramOptions{}, guardName_);
  EXPECT_EQ(app.runStatus, 0);
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.runStatus, 0);
  EXPECT_EQ(app.ExitInstance(), 0);

  app.runStatus = 2;
  EXPECT_EQ(app.ExitInstance(), 2);
}

}  // namespace
}  // namespace qj
