// The unchanged dlqj417.exe under Wine with the emulated QJUsbPuIf.dll beside
// it: each case asserts the whole log (stamps masked, every line ending in
// CR LF), the exit code and the emulated printers' report. The expected logs
// are those of the Linux build's cases: the log is the same on both
// platforms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/updater_app.h"
#include "emulator/emulated_usb_bus.h"
#include "platform/clock.h"
#include "platform/text_locale.h"
#include "tests/e2e_windows/wine_e2e_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/expected_commands.h"
#include "tests/support/expected_log.h"
#include "tests/support/system.h"
#include "tests/support/virtual_clock.h"

#include "platform/windows/windows_api.h"

namespace qj::test {
namespace {

using testing::ElementsAreArray;

// What a new emulated printer holds.
const AreaTexts kFresh = NewPrinterAreas();

class WineEndToEndTest : public WineEndToEndFixture {
 protected:
  AreaTexts AreasIn(const std::string& printer) const { return test::AreasIn(state_, printer); }
  void ExpectUpdated(const std::string& printer) const { test::ExpectUpdated(state_, printer); }

  // The state file of a printer that holds the carried data, made by one
  // whole update in this process, in virtual time.
  std::string UpdatedPrinterState() {
    const std::string stateFile = dir_ / "printer.state";
    TempDir work;
    WriteFile(work / "DLQJ417.ini", "[Main]\nLogFilePath=" + (work / "prepare.log") + "\n");
    VirtualClock clock;
    qjemu::EmulatedUsbBus bus(clock);
    qjemu::PrinterConfig config;
    config.stateFile = stateFile;
    qjemu::PrinterModel& printer = bus.AddPrinter(config);
    UpdaterApp app(RunEnvironment{clock, bus, work / "dlqj417.exe"}, ProgramOptions{},
                   "qj417 preparation " + std::to_string(CurrentProcessId()));
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(printer.SaveState());
    return stateFile;
  }
};

// The run over a printer that already holds the carried data.
ExpectedLog NewestDataLog() {
  return UpToLoaderMode()
      .Before(Carried())
      .Line(ErrorLine(text::kNewest))
      .PrinterEnd("QJ417-0001")
      .Success()
      .End();
}

ExpectedLog NoPrinterLog() {
  return ExpectedLog().Start().CarriedVersions().Failure(text::kCheckConnectedPrinters, text::kNotConnected).End();
}

TEST_F(WineEndToEndTest, OnePrinterIsUpdated) {
  WriteScenario("[Printer]\n");

  ASSERT_EQ(Run(), 0);

  EXPECT_THAT(LogLines(), ElementsAreArray(OneSuccessfulRunLog(kFresh).lines));
  ExpectUpdated("printer1");
  EXPECT_THAT(state_.Numbered("printer1.command"), ElementsAreArray(ExpectedCommands().DiscoveredAndUpdated().names));
}

// A printer that already holds the carried data: the run enters and leaves
// loader mode and sends nothing.
TEST_F(WineEndToEndTest, APrinterThatHoldsTheNewestDataIsLeftAsItIs) {
  WriteScenario("[Printer]\nstate-file = " + UpdatedPrinterState() + "\n");

  ASSERT_EQ(Run(), 0);

  EXPECT_THAT(LogLines(), ElementsAreArray(NewestDataLog().lines));
  EXPECT_EQ(state_["printer1.state-file.at-start"], "loaded");
  EXPECT_EQ(state_["printer1.state-file.at-end"], "saved");
  EXPECT_EQ(state_["printer1.mode"], "normal");
  EXPECT_EQ(AreasIn("printer1"), Carried());
  EXPECT_EQ(state_["printer1.images"], "none");
  const auto commands =
      ExpectedCommands().StatusConversation().StatusConversation().EnterLoader().VersionRequest().Reset();
  EXPECT_THAT(state_.Numbered("printer1.command"), ElementsAreArray(commands.names));
}

// The Windows build writes the same report with the same option: two
// printers, the first holding the carried data, the second failing.
TEST_F(WineEndToEndTest, TheRunsReportIsTheSameDocument) {
  WriteScenario("[Printer]\nversions = 316F83,318D81,317B31\n[Printer]\nwrong-header = version\n");
  const std::string reportPath = dir_ / "run-report.json";

  ASSERT_EQ(Run({"--report=" + reportPath}), 2);

  const nlohmann::json report = nlohmann::json::parse(ReadFile(reportPath));
  EXPECT_EQ(report["schema_version"], 1);
  EXPECT_EQ(report["exit"]["code"], 2);
  ASSERT_EQ(report["printers"].size(), 2u);
  EXPECT_EQ(report["printers"][0]["outcome"], "already_newest");
  EXPECT_EQ(report["printers"][1]["outcome"], "failed");
  EXPECT_EQ(report["printers"][1]["failed_step"], "checking_versions");
  EXPECT_FALSE(report["host"]["text"].get<std::string>().empty());
  EXPECT_FALSE(std::filesystem::exists(reportPath + ".partial"));
}

TEST_F(WineEndToEndTest, NoPrinterEndsTheRunWithExitCodeOne) {
  WriteScenario("[Other]\n");

  EXPECT_EQ(Run(), 1);

  EXPECT_THAT(LogLines(), ElementsAreArray(NoPrinterLog().lines));
  EXPECT_EQ(state_["printer1.mode"], "<missing>");
}

TEST_F(WineEndToEndTest, ATargetBeyondThePrinterCountEndsTheRunWithExitCodeOne) {
  WriteScenario("[Printer]\n");

  EXPECT_EQ(Run({"2"}), 1);

  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Target(2)
                       .Failure(text::kNoTarget, text::kNotConnected)
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(state_["printer1.commands"], "0");
  EXPECT_EQ(AreasIn("printer1"), kFresh);
}

// The printer takes only part of a block of DATA2(T): the transfer fails,
// the run takes the printer out of loader mode on reopened pipes and ends
// with exit code 2.
TEST_F(WineEndToEndTest, AShortWriteDuringData2FailsThePrinterWithExitCodeTwo) {
  WriteScenario("[Printer]\nshort-write = data:t@5000\n");

  EXPECT_EQ(Run(), 2);

  const auto log = UpToLoaderMode()
                       .Before(kFresh)
                       .Loading(2)
                       .Failure(text::kCommandDownload, text::kFailed)
                       .PrinterEnd("QJ417-0001")
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(state_["printer1.mode"], "normal");
  EXPECT_EQ(state_["printer1.images"], "DATA1(M):accepted DATA2(T):interrupted");
}

// A printer that never answers its version request: nothing but the
// program's own bound on each transfer ends the read, and the run fails.
TEST_F(WineEndToEndTest, AVersionRequestWithoutReplyFailsAfterTheTransferBound) {
  WriteScenario("[Printer]\nno-reply = version\n");

  EXPECT_EQ(Run(), 2);

  const auto log = UpToLoaderMode()
                       .Failure(text::kVersionCheckBefore, text::kFailedVersionInformation)
                       .PrinterEnd("QJ417-0001")
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(state_["printer1.mode"], "normal");
  EXPECT_EQ(state_["printer1.images"], "none");
}

// Two processes under the same wineserver: the second, started once the
// first has written its first line, finds the named mutex taken, ends with
// 3, writes no file and says one line on standard error; the first (a short
// run that ends with a pause of 3 s) is not disturbed.
TEST_F(WineEndToEndTest, ASecondInstanceEndsWithThreeAndWritesNothing) {
  WriteScenario("[Printer]\nstate-file = " + UpdatedPrinterState() + "\n");
  WriteSettings("LoaderTimer=1\r\nResetTimer=3\r\n");
  auto first = ChildProcess::Start(Program());
  ASSERT_NE(first, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadFile(logPath_).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string logBefore = ReadFile(logPath_);
  ASSERT_FALSE(logBefore.empty()) << "the first instance never began its log";

  ProcessOptions second = Program();
  // It must not get as far as the library: a scenario it would complain of.
  second.environment.push_back({"QJ417_EMU_SCENARIO", dir_ / "unused.ini"});
  const ProcessResult secondResult = RunProcess(second, kRunLimit);

  EXPECT_EQ(secondResult.exitCode, 3);
  // The mutex cannot tell who holds it: the line names no process.
  EXPECT_EQ(secondResult.output, "dlqj417: another copy of the tool is running; nothing was done\n");
  EXPECT_EQ(first->Wait(kRunLimit), 0);
  output_ = first->Output();
  state_ = EndState(ReadFile(reportPath_));
  EXPECT_THAT(LogLines(), ElementsAreArray(NewestDataLog().lines));
  EXPECT_EQ(state_["printer1.state-file.at-end"], "saved");
}

// A Japanese environment: the Japanese texts in the ANSI code page of
// Japanese Windows, Shift_JIS; message 2010 is the same in both tables.
TEST_F(WineEndToEndTest, AJapaneseEnvironmentLogsShiftJis) {
  if (!CurrentTextLocale().japanese) {
    GTEST_SKIP() << "Wine gives the program the locale of this test program, which must itself be started in a "
                    "Japanese environment (LC_ALL=ja_JP.UTF-8), as CTest's wine_e2e_test.japanese is";
  }
  WriteScenario("[Other]\n");

  EXPECT_EQ(Run(), 1);

  // ダウンロードバージョン, and the advice of message 2000.
  const std::string heading = "\x83\x5F\x83\x45\x83\x93\x83\x8D\x81\x5B\x83\x68\x83\x6F\x81\x5B\x83\x57\x83\x87\x83\x93";
  const std::string notConnected =
      "\x83\x76\x83\x8A\x83\x93\x83\x5E\x81\x5B\x82\xAA\x90\xDA\x91\xB1\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9"
      "\x82\xF1\x81\x42<LF>\x83\x50\x81\x5B\x83\x75\x83\x8B\x82\xCC\x8A\x6D\x94\x46\x82\xC6\x83\x76\x83\x8A\x83\x93\x83"
      "\x5E\x81\x5B\x82\xCC\x93\x64\x8C\xB9\x82\xCC\x4F\x46\x46\x2F\x4F\x4E\x82\xF0\x8D\x73\x82\xA2\x81\x41\x8D\xC4\x93"
      "\x78\x83\x5F\x83\x45\x83\x93\x83\x8D\x81\x5B\x83\x68\x82\xF0\x8D\x73\x82\xC1\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82"
      "\xA2\x81\x42";
  auto log = ExpectedLog().Start().Line(InfoLine(heading)).Areas(Carried());
  log.Failure(text::kCheckConnectedPrinters, notConnected).End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
}

// A scenario file that cannot be read, or is no valid scenario: the library
// refuses at its first call with one line on standard error, serves no
// device, and the run stops with exit code 1.
struct RefusedScenarioCase {
  const char* name;
  const char* scenario;  // null: no file at all
  const char* message;

  friend void PrintTo(const RefusedScenarioCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedScenarioTest : public WineEndToEndTest, public testing::WithParamInterface<RefusedScenarioCase> {};

TEST_P(RefusedScenarioTest, ServesNoDeviceAndSaysWhyOnce) {
  if (GetParam().scenario != nullptr) WriteFile(scenario_, GetParam().scenario);

  EXPECT_EQ(Run(), 1);

  EXPECT_THAT(LogLines(), ElementsAreArray(NoPrinterLog().lines));
  EXPECT_THAT(output_, testing::StartsWith("QJUsbPuIf.dll (emulated): "));
  EXPECT_THAT(output_, testing::HasSubstr(GetParam().message));
  EXPECT_EQ(std::count(output_.begin(), output_.end(), '\n'), 1) << output_;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RefusedScenarioTest,
    testing::Values(RefusedScenarioCase{"Missing", nullptr, "cannot read the scenario file"},
                    RefusedScenarioCase{"UnknownSetting", "[Printer]\nserial = A\nbogus = 1\n",
                                        "line 3: unknown printer setting \"bogus\""},
                    RefusedScenarioCase{"BadValue", "[Printer]\nno-reply = sometimes\n",
                                        "bad value \"sometimes\" for no-reply"}),
    NameMember());

// A maker's library that cannot be used (none at all, one that lacks a
// function, one of the other bitness) never reaches the system's loader
// at the start, whose error box would wait for a click on Windows: the run
// ends as the Linux build's does when its USB library cannot start, with the
// lines of no printer and exit code 1, and says why on standard error.
struct UnusableDllCase {
  const char* name;
  const char* dll;  // what stands beside the program as QJUsbPuIf.dll; null: nothing
  const char* why;

  friend void PrintTo(const UnusableDllCase& c, std::ostream* os) { *os << c.name; }
};

class UnusableDllTest : public WineEndToEndTest, public testing::WithParamInterface<UnusableDllCase> {};

TEST_P(UnusableDllTest, EndsTheRunAsNoPrinterWithoutWaiting) {
  const std::string beside = programDir_ + "/QJUsbPuIf.dll";
  std::filesystem::remove(beside);
  if (GetParam().dll != nullptr) std::filesystem::copy_file(GetParam().dll, beside);
  WriteScenario("[Printer]\n");

  EXPECT_EQ(Run(), 1);

  EXPECT_THAT(LogLines(), ElementsAreArray(NoPrinterLog().lines));
  EXPECT_EQ(output_, std::string("dlqj417: QJUsbPuIf.dll ") + GetParam().why + "; no printer can be reached\n");
  EXPECT_EQ(state_["printer1.mode"], "<missing>") << "the emulated library served the run";
}

INSTANTIATE_TEST_SUITE_P(
    Dlls, UnusableDllTest,
    testing::Values(
        UnusableDllCase{"None", nullptr,
                        "cannot be loaded: it was not found beside the program nor on the system's search path"},
        UnusableDllCase{"WithoutUsbGetDeviceNum", QJ_DLL_WITHOUT_UsbGetDeviceNum, "has no function UsbGetDeviceNum"},
        UnusableDllCase{"WithoutUsbGetDeviceInfo", QJ_DLL_WITHOUT_UsbGetDeviceInfo, "has no function UsbGetDeviceInfo"},
        UnusableDllCase{"WithoutUsbOpenBulk3", QJ_DLL_WITHOUT_UsbOpenBulk3, "has no function UsbOpenBulk3"},
        UnusableDllCase{"OfTheOtherBitness", QJ_DLL_OF_THE_OTHER_BITNESS,
                        sizeof(void*) == 4
                            ? "cannot be loaded: it is no DLL for this 32-bit program (32-bit and 64-bit do not mix)"
                            : "cannot be loaded: it is no DLL for this 64-bit program (32-bit and 64-bit do not mix)"}),
    NameMember());

// A run in another session holds the guard's global name, which this
// session sees as a mutex owned elsewhere (the test holds it): the program
// ends with 3, writes no file and says one line, as when a run of the same
// session holds it.
TEST_F(WineEndToEndTest, TheGuardsGlobalNameHeldElsewhereEndsTheRunWithThree) {
  WriteScenario("[Printer]\n");
  HANDLE held = CreateMutexA(nullptr, TRUE, (std::string("Global\\") + kInstanceGuardName).c_str());
  ASSERT_NE(held, nullptr);
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  EXPECT_EQ(Run(), 3);

  ReleaseMutex(held);
  CloseHandle(held);
  EXPECT_EQ(output_, "dlqj417: another copy of the tool is running; nothing was done\n");
  EXPECT_FALSE(std::filesystem::exists(logPath_));
  EXPECT_EQ(state_["printer1.mode"], "<missing>") << "the program used the maker's library";
}

// A command whose write the printer never takes: DATA1(M)'s start command.
// The program's own bound (5 s) cancels the WriteFile inside the maker's
// library; the run takes the printer out of loader mode and ends with 2.
TEST_F(WineEndToEndTest, AStalledCommandWriteFailsThePrinterAfterItsBound) {
  WriteScenario("[Printer]\nstall = start:p\n");

  EXPECT_EQ(Run(), 2);

  const auto log = UpToLoaderMode()
                       .Before(kFresh)
                       .Loading(1)
                       .Failure(text::kCommandDownload, text::kFailed)
                       .PrinterEnd("QJ417-0001")
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(state_["printer1.mode"], "normal");
  EXPECT_EQ(state_["printer1.images"], "none");
}

// A block of DATA1(M) that the printer never takes: the WriteFile waits what
// is left of the image's 120 s and is cancelled then; the image's time limit
// has ended it, and the log gives the time-out lines. It takes over two
// minutes: CTest runs it apart (wine_e2e_test.data_stall).
TEST_F(WineEndToEndTest, StallDuringData1IsCutByTheImagesTimeLimit) {
  WriteScenario("[Printer]\nstall = data:p\n");

  EXPECT_EQ(Run(Program(), std::chrono::seconds(240)), 2);

  const auto log = UpToLoaderMode()
                       .Before(kFresh)
                       .Loading(1)
                       .Failure(text::kTimeOutDownload, text::kFailedTimeOut)
                       .PrinterEnd("QJ417-0001")
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(state_["printer1.mode"], "normal");
}

}  // namespace
}  // namespace qj::test
