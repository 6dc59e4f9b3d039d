// Runs that a request to stop reaches, in virtual time: a printer inside its
// critical window is finished, no other begins, the final wait is cut, the
// log says which printers were not started, and the status is 128 plus the
// signal's number. The request is made where the printer sees a command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/stop_requests.h"
#include "platform/stop_signals.h"
#include "tests/scenario/scenario_support.h"
#include "tests/support/log_blocks.h"
#include "tests/support/string_console.h"
#include "tests/support/threaded_virtual_clock.h"
#include "tests/support/virtual_clock.h"
#include "update/critical_windows.h"

namespace qj {
namespace {
namespace interrupted_run {

using qjemu::Mode;
using testing::ElementsAreArray;
using testing::IsEmpty;
using namespace test;

constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

// Who was inside a critical window when the request came.
struct WindowWatch {
  std::vector<CriticalWindows::Printer> atRequest;
};

class InterruptedRunTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    stop_ = &stop;
  }
  void TearDown() override { DrainMessages(); }

  // Makes the request when printer sees its occurrence-th command named so.
  void RequestStopAfter(qjemu::PrinterModel& printer, const std::string& command, int reason,
                        int occurrence = 1) {
    AfterCommand(printer, command, occurrence, [this, reason] { stop.Request(reason); });
  }

  void ExpectUpdatedAndInNormalMode(const qjemu::PrinterModel& printer) {
    EXPECT_EQ(printer.mode(), Mode::kNormal);
    EXPECT_EQ(AreasOf(printer), Carried());
    EXPECT_EQ(printer.ProtocolViolations(), 0u);
  }

  // Nothing but the status conversation of the discovery reached it.
  void ExpectOnlyRead(const qjemu::PrinterModel& printer) {
    EXPECT_EQ(printer.mode(), Mode::kNormal);
    EXPECT_EQ(AreasOf(printer), FreshAreas());
    for (const qjemu::ReceivedCommand& command : printer.Commands()) {
      EXPECT_TRUE(command.command == qjemu::Command::kWakeUp || command.command == qjemu::Command::kStatusRequest)
          << command.Describe();
    }
  }

  StopRequests stop;
};

TEST_F(InterruptedRunTest, APrinterInsideItsWindowIsFinishedAndTheOthersAreNotStarted) {
  qjemu::PrinterModel& first = bus_.AddPrinter();
  qjemu::PrinterModel& second = bus_.AddPrinter();
  qjemu::PrinterModel& third = bus_.AddPrinter();
  const AreaTexts before = AreasOf(first);
  RequestStopAfter(first, "start image 't'", kSigInt);

  EXPECT_EQ(RunProgram(), 130);

  ExpectedLog log;
  log.Start().CarriedVersions().Discovered(Serials(3)).Updated("QJ417-0001", before).Interrupted("2, 3").End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  ExpectUpdatedAndInNormalMode(first);
  ExpectOnlyRead(second);
  ExpectOnlyRead(third);
  // One update's waits and no final wait.
  EXPECT_EQ(Runs(clock_.Sleeps()),
            Runs(ExpectedWaits().StatusReply().StatusReply().StatusReply().Update().sleeps));
}

// A request before the final wait or during it ends the run at once: no
// "Success!" for a run that was stopped, and no ten seconds of waiting.
TEST_F(InterruptedRunTest, ARequestAtTheFinalWaitCutsItShort) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  const AreaTexts before = AreasOf(printer);
  RequestStopAfter(printer, "reset loader mode", kSigTerm);

  EXPECT_EQ(RunProgram(), 143);

  ExpectedLog log;
  log.Start().CarriedVersions().Discovered(Serials(1)).Updated("QJ417-0001", before).Interrupted("-").End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  ExpectUpdatedAndInNormalMode(printer);
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(ExpectedWaits().StatusReply().Update().sleeps));
}

// During discovery nothing has been changed: the run ends before the next
// printer is read, and every chosen printer is named as not started.
TEST_F(InterruptedRunTest, ARequestDuringDiscoveryTouchesNoPrinter) {
  qjemu::PrinterModel& first = bus_.AddPrinter();
  qjemu::PrinterModel& second = bus_.AddPrinter();
  RequestStopAfter(first, "wake-up", 1);

  EXPECT_EQ(RunProgram(), 129);

  ExpectedLog log;
  log.Start().CarriedVersions().Interrupted("1, 2").End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  ExpectOnlyRead(first);
  EXPECT_THAT(second.Commands(), IsEmpty());
}

TEST_F(InterruptedRunTest, ARequestDuringDiscoveryOfOnePrinterByNumberNamesOnlyThatOne) {
  qjemu::PrinterModel& first = bus_.AddPrinter();
  bus_.AddPrinter();
  bus_.AddPrinter();
  RequestStopAfter(first, "wake-up", kSigInt);

  EXPECT_EQ(RunProgram({"2"}), 130);

  ExpectedLog log;
  log.Start().CarriedVersions().Target(2).Interrupted("2").End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
}

// A request that came before the run began: nothing is read at all.
TEST_F(InterruptedRunTest, ARequestBeforeTheRunStopsItBeforeTheFirstPrinter) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  stop.Request(kSigTerm);

  EXPECT_EQ(RunProgram(), 143);

  EXPECT_THAT(printer.Commands(), IsEmpty());
  EXPECT_EQ(LogLines().back(), ExpectedLog().End().lines.back());
}

// The window covers the printer from the command into loader mode to the
// end of its update: it holds the printer there, and only there.
TEST_F(InterruptedRunTest, TheWindowRunsFromTheLoaderModeCommandToThePrintersEnd) {
  CriticalWindows windows;
  std::vector<std::string> seen;
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  windows.AddWatcher([&](bool anyOpen) {
    seen.push_back(anyOpen ? "open" : "closed");
    // The window opens before the printer gets the command, and closes after
    // its end line.
    seen.push_back(std::to_string(printer.Commands().size()) + " commands");
  });
  const auto commandsOf = [&] { return printer.Commands().size(); };
  std::vector<bool> insideAtCommand;
  printer.SetCommandObserver([&](const qjemu::ReceivedCommand&) { insideAtCommand.push_back(windows.AnyOpen()); });
  RunEnvironment environment{clock_, bus_, modulePath_};
  environment.windows = &windows;
  WriteSettings("");
  UpdaterApp app(std::move(environment), ProgramOptions{}, guardName_);

  EXPECT_EQ(app.Run(), 0);

  // Discovery's wake-up and status, the update's wake-up and status: outside.
  // From the loader-mode command to the reset: inside.
  const std::vector<bool> expected = {false, false, false, false, true, true, true,
                                      true,  true,  true,  true,  true,  true, true};
  EXPECT_EQ(insideAtCommand, expected);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "open");
  EXPECT_EQ(seen[1], "4 commands");
  EXPECT_EQ(seen[2], "closed");
  EXPECT_EQ(seen[3], std::to_string(commandsOf()) + " commands");
  EXPECT_THAT(windows.Open(), IsEmpty());
}

// ------------------------------------- a request before the loader command

// The moments of a printer's update before its command into loader mode.
struct BeforeTheWindowCase {
  const char* name;
  const char* command;  // the printer's command that brings the request
  int occurrence;
  // Busy for this long after the update's wake-up (not the discovery's).
  std::uint32_t busyInTheUpdateMs;
  std::vector<std::uint32_t> updateWaits;  // the update's waits, from its wake-up on
};

void PrintTo(const BeforeTheWindowCase& c, std::ostream* os) { *os << c.name; }

class RequestBeforeTheWindowTest : public InterruptedRunTest,
                                   public testing::WithParamInterface<BeforeTheWindowCase> {};

// A request after the discovery and before the printer's command into
// loader mode: the printer is not switched, its update ends with its end
// line, no other printer begins, and it is named as not started. The
// update's busy poll ends at the request.
TEST_P(RequestBeforeTheWindowTest, LeavesThePrinterOutOfLoaderModeAndNamesItNotStarted) {
  const BeforeTheWindowCase& c = GetParam();
  qjemu::PrinterModel& first = bus_.AddPrinter();
  qjemu::PrinterModel& second = bus_.AddPrinter();
  int statusRequests = 0;
  int matches = 0;
  first.SetCommandObserver([&](const qjemu::ReceivedCommand& received) {
    const std::string name = received.Describe();
    // The discovery has read it: the next wake-up is the update's.
    if (name == "status request '0'" && ++statusRequests == 1 && c.busyInTheUpdateMs > 0) {
      first.Change([&](qjemu::Behaviour& b) { b.busyAfterWakeUpMs = c.busyInTheUpdateMs; });
    }
    if (name == c.command && ++matches == c.occurrence) stop.Request(kSigInt);
  });

  EXPECT_EQ(RunProgram(), 130);

  ExpectedLog log;
  log.Start()
      .CarriedVersions()
      .Discovered(Serials(2))
      .PrinterStart("QJ417-0001")
      .PrinterEnd("QJ417-0001")
      .Interrupted("1, 2")
      .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  ExpectOnlyRead(first);
  ExpectOnlyRead(second);
  EXPECT_EQ(first.mode(), Mode::kNormal);
  // The discovery's two status conversations, then the update's.
  std::vector<std::uint32_t> waits = {50, 50};
  waits.insert(waits.end(), c.updateWaits.begin(), c.updateWaits.end());
  EXPECT_EQ(clock_.Sleeps(), waits);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, RequestBeforeTheWindowTest,
    testing::Values(
        // The request comes with the wake-up: the status conversation still
        // runs (a printer that is not busy ends it at once), then no command.
        BeforeTheWindowCase{"AtTheWakeUp", "wake-up", 2, 0, {50, 100}},
        BeforeTheWindowCase{"AtTheStatusRequest", "status request '0'", 2, 0, {50, 100}},
        // A busy printer: the request with its second report ends the poll
        // before the pause after it; 1.5 s of busy polls are not waited out.
        BeforeTheWindowCase{"DuringTheBusyPoll", "status request '0'", 3, 2000, {50, 500, 50, 100}}),
    [](const testing::TestParamInfo<BeforeTheWindowCase>& info) { return std::string(info.param.name); });

// The request reaches the run through the application's answer to the
// signal: stderr says no printer is in loader mode, and it stays true.
TEST_F(InterruptedRunTest, WhatStandardErrorSaysOfARequestBeforeTheWindowStaysTrue) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  CriticalWindows windows;
  StringConsole console;
  RunEnvironment environment{clock_, bus_, modulePath_};
  environment.windows = &windows;
  environment.stop = &stop;
  environment.console = &console;
  WriteSettings("");
  UpdaterApp app(std::move(environment), ProgramOptions{}, guardName_);
  AfterCommand(printer, "wake-up", 2, [&] { app.OnStopSignal(kSigTerm); });

  EXPECT_EQ(app.Run(), 143);

  // Windows has no signal names: its requests come from the session's end.
  const std::string signal = StopSignals::Name(kSigTerm);
  EXPECT_THAT(console.err, testing::HasSubstr(": " + (signal.empty() ? std::string("a request") : signal) +
                                              ": stopping; no printer is in loader mode"));
  ExpectOnlyRead(printer);
  EXPECT_THAT(windows.Open(), IsEmpty());
}

// A busy printer in discovery: a request ends its poll between two status
// requests, not after the 8.5 s it stays busy.
TEST_F(InterruptedRunTest, ARequestEndsABusyPrintersPollInDiscoveryBetweenTwoRequests) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  printer.Change([](qjemu::Behaviour& b) { b.busyAfterWakeUpMs = 8500; });
  RequestStopAfter(printer, "status request '0'", kSigInt, 3);

  EXPECT_EQ(RunProgram(), 130);

  EXPECT_THAT(LogLines(), ElementsAreArray(ExpectedLog().Start().CarriedVersions().Interrupted("1").End().lines));
  EXPECT_EQ(clock_.Sleeps(), PollSleeps(3)) << "three requests and the pauses between them, then no more";
  EXPECT_EQ(printer.Commands().size(), 4u) << "the wake-up and three status requests";
  ExpectOnlyRead(printer);
}

// ---------------------------------------------------------- the session end

constexpr int kSessionEndExit = 129;

// The session's end asks the main dialog first: "not now" while a printer
// is inside its window, with the reason the system shows; the query is a
// request to stop, so the printer is finished and no other begins.
TEST_F(InterruptedRunTest, TheSessionsEndWaitsForAPrinterInsideItsWindow) {
  qjemu::PrinterModel& first = bus_.AddPrinter();
  qjemu::PrinterModel& second = bus_.AddPrinter();
  const AreaTexts before = AreasOf(first);
  std::intptr_t answer = -1;
  std::string reasonShown;
  AfterCommand(first, "start image 't'", 1, [&] {
    Window* dialog = MainWindow();
    ASSERT_NE(dialog, nullptr);
    answer = dialog->SendMessage(Msg::QueryEndSession);
    reasonShown = dialog->sessionEndBlock();
  });

  EXPECT_EQ(RunProgram(), kSessionEndExit);

  EXPECT_EQ(answer, 0);
  EXPECT_THAT(reasonShown, testing::HasSubstr("do not power off"));
  ExpectedLog log;
  log.Start().CarriedVersions().Discovered(Serials(2)).Updated("QJ417-0001", before).Interrupted("2").End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  ExpectUpdatedAndInNormalMode(first);
  ExpectOnlyRead(second);
}

TEST_F(InterruptedRunTest, OutsideEveryWindowTheSessionMayEndAndTheRunStops) {
  qjemu::PrinterModel& first = bus_.AddPrinter();
  std::intptr_t answer = -1;
  std::string reasonShown = "not looked at";
  AfterCommand(first, "wake-up", 1, [&] {
    answer = MainWindow()->SendMessage(Msg::QueryEndSession);
    reasonShown = MainWindow()->sessionEndBlock();
  });

  EXPECT_EQ(RunProgram(), kSessionEndExit);

  EXPECT_EQ(answer, 1);
  EXPECT_EQ(reasonShown, "");
  EXPECT_EQ(first.mode(), Mode::kNormal);
  EXPECT_EQ(AreasOf(first), FreshAreas());
}

// The session ends all the same (the user forced it): before the process is
// ended, the log gets the interrupted line, once, and is on the disk.
TEST_F(InterruptedRunTest, WhenTheSessionEndsAllTheSameTheInterruptedLineIsWrittenAtOnce) {
  qjemu::PrinterModel& first = bus_.AddPrinter();
  bus_.AddPrinter();
  std::vector<std::string> linesAtTheEnd;
  AfterCommand(first, "start image 't'", 1, [&] {
    MainWindow()->SendMessage(Msg::QueryEndSession);
    MainWindow()->SendMessage(Msg::EndSession, 1);
    linesAtTheEnd = LogLines();
  });

  EXPECT_EQ(RunProgram(), kSessionEndExit);

  ASSERT_FALSE(linesAtTheEnd.empty());
  EXPECT_EQ(linesAtTheEnd.back(), ExpectedLog().Interrupted("2").lines.back());
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ExpectedLog().Interrupted("2").lines.back()), 1);
  EXPECT_EQ(lines.back(), ExpectedLog().End().lines.back());
}

// Side by side: the printers that have begun finish, the ones no worker had
// taken yet are named, each finished printer's block stands whole.
class InterruptedFleetTest : public InterruptedRunTest {
 protected:
  ThreadedVirtualClock fleetClock_{1000};
  qjemu::EmulatedUsbBus fleet_{fleetClock_};
};

TEST_F(InterruptedFleetTest, PrintersThatBeganFinishAndNoWorkerTakesAnother) {
  for (int i = 0; i < 3; ++i) fleet_.AddPrinter();
  RequestStopAfter(fleet_.Printer(1), "start image 't'", kSigTerm);

  // Two at a time: the third printer waits for a worker, which it never gets.
  EXPECT_EQ(RunProgramOn(fleet_, {"--parallel=2"}, nullptr, &fleetClock_), 143);

  const std::vector<std::string> lines = LogLines();
  PrinterBlocks blocks;
  ASSERT_TRUE(PrinterBlocksAreContiguous(lines, &blocks));
  EXPECT_THAT(blocks.serials, testing::UnorderedElementsAre("QJ417-0001", "QJ417-0002"));
  ExpectUpdatedAndInNormalMode(fleet_.Printer(0));
  ExpectUpdatedAndInNormalMode(fleet_.Printer(1));
  ExpectOnlyRead(fleet_.Printer(2));
  ExpectedLog tail;
  tail.Interrupted("3").End();
  EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()), ElementsAreArray(tail.lines));
}

// Side by side: a request during the printers' wake-ups keeps every one of
// them out of loader mode, each that began with its start and end lines. A
// worker whose printer had not begun when the request came (threads start
// later under Wine) leaves no block; the Interrupted line names it all the
// same.
TEST_F(InterruptedFleetTest, ARequestDuringTheWakeUpsSwitchesNoPrinter) {
  for (int i = 0; i < 3; ++i) fleet_.AddPrinter();
  for (int i = 0; i < 3; ++i) RequestStopAfter(fleet_.Printer(i), "wake-up", kSigTerm, 2);

  EXPECT_EQ(RunProgramOn(fleet_, {"--parallel"}, nullptr, &fleetClock_), 143);

  const std::vector<std::string> lines = LogLines();
  PrinterBlocks blocks;
  ASSERT_TRUE(PrinterBlocksAreContiguous(lines, &blocks));
  EXPECT_THAT(blocks.serials, testing::AllOf(testing::Not(testing::IsEmpty()), testing::IsSubsetOf(Serials(3))));
  for (const auto& [serial, block] : blocks.lines) {
    EXPECT_THAT(block, ElementsAreArray(ExpectedLog().PrinterStart(serial).PrinterEnd(serial).lines)) << serial;
  }
  for (int i = 0; i < 3; ++i) ExpectOnlyRead(fleet_.Printer(i));
  ExpectedLog tail;
  tail.Interrupted("1, 2, 3").End();
  EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()), ElementsAreArray(tail.lines));
}

}  // namespace interrupted_run
}  // namespace
}  // namespace qj
