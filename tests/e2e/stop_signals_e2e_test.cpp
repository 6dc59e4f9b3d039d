// Every signal that would end the process, at every moment of a run,
// through the real stack: the built dlqj417 under qj417-emu, whose printers
// send the signal when they receive a chosen command. Each signal is a
// request to stop: no printer is left in loader mode, no printer enters it
// after the request, the log gets its interrupted line and end line, and
// the exit code is 128 + the signal's number. Printers that already hold
// the carried versions keep each run to a few seconds: their update enters
// loader mode, reads the versions and leaves it again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/log_blocks.h"

namespace qj::test {
namespace {
// The test files of this executable may be compiled together: these names
// stay in a namespace of their own.
namespace stop_signals_e2e {

using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;
using testing::UnorderedElementsAreArray;

constexpr const char* kHoldsTheNewest = "--versions=316F83,318D81,317B31";

struct NamedSignal {
  std::string name;  // as qj417-emu's signal setting and the tool's stderr name it, without "SIG"
  int number;
};

// The signals whose default action ends the process and which the tool
// takes as requests to stop, the real-time ones among them.
std::vector<NamedSignal> RequestSignals() {
  std::vector<NamedSignal> signals = {
      {"HUP", SIGHUP},     {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"USR1", SIGUSR1},     {"USR2", SIGUSR2},
      {"ALRM", SIGALRM},   {"TERM", SIGTERM}, {"XCPU", SIGXCPU}, {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},
      {"POLL", SIGPOLL},   {"PWR", SIGPWR},   {"STKFLT", SIGSTKFLT},
  };
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) {
    signals.push_back({rt == SIGRTMIN ? "RTMIN" : "RTMIN+" + std::to_string(rt - SIGRTMIN), rt});
  }
  return signals;
}

// Which of them a part of the matrix takes.
enum class Taken {
  kEvery,
  kAllButTheRealTimeOnesBetweenTheFirstAndTheLast,
  kAFew,  // of each kind: a terminal's, a kill's, a timer's, a user's, the power's, a real-time one
};

std::vector<NamedSignal> SignalsTaken(Taken taken) {
  std::vector<NamedSignal> signals;
  for (const NamedSignal& s : RequestSignals()) {
    const bool realTime = s.number >= SIGRTMIN;
    switch (taken) {
      case Taken::kEvery: break;
      case Taken::kAllButTheRealTimeOnesBetweenTheFirstAndTheLast:
        if (realTime && s.number != SIGRTMIN && s.number != SIGRTMAX) continue;
        break;
      case Taken::kAFew:
        if (s.name != "QUIT" && s.name != "TERM" && s.name != "ALRM" && s.name != "USR2" && s.name != "PWR" &&
            s.number != SIGRTMAX) {
          continue;
        }
        break;
    }
    signals.push_back(s);
  }
  return signals;
}

// Where in the run the signal comes, with two printers.
enum class Moment {
  kDiscovery,            // the first printer's status request while the printers are read
  kWakeUp,               // the first printer's wake-up before its command into loader mode
  kInsideTheWindow,      // the first printer's version request in loader mode
  kNextPrintersWakeUp,   // the second printer's busy status poll, after the first printer's window
};

const char* MomentName(Moment m) {
  switch (m) {
    case Moment::kDiscovery: return "Discovery";
    case Moment::kWakeUp: return "WakeUp";
    case Moment::kInsideTheWindow: return "InsideTheWindow";
    case Moment::kNextPrintersWakeUp: return "NextPrintersWakeUp";
  }
  return "";
}

struct StopCase {
  NamedSignal signal;
  Moment moment;
  const char* parallel;  // "": one printer after the other
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.signal.name << " " << MomentName(c.moment) << " " << c.parallel;
}

std::string CaseName(const testing::TestParamInfo<StopCase>& info) {
  std::string name = info.param.signal.name + "_" + MomentName(info.param.moment) + "_" +
                     (*info.param.parallel == '\0' ? "OneAfterTheOther" : info.param.parallel + 2);
  for (char& c : name) {
    if (c == '+' || c == '-' || c == '=') c = '_';
  }
  return name;
}

std::vector<StopCase> Cases(const std::vector<Moment>& moments, const char* parallel, Taken taken) {
  std::vector<StopCase> cases;
  for (const NamedSignal& s : SignalsTaken(taken)) {
    for (const Moment m : moments) cases.push_back({s, m, parallel});
  }
  return cases;
}

class StoppedRunEndToEndTest : public EndToEndFixture {
 protected:
  // A printer the run did not switch into loader mode: as it was, never
  // re-enumerated, no command into loader mode received.
  void ExpectNeverInLoaderMode(const std::string& printer) const {
    SCOPED_TRACE(printer);
    EXPECT_EQ(state_[printer + ".mode"], "normal");
    EXPECT_EQ(state_[printer + ".enumerations"], "1") << "never switched into loader mode";
    EXPECT_THAT(state_.Numbered(printer + ".command"), Not(testing::Contains(HasSubstr("loader"))));
    EXPECT_EQ(state_[printer + ".images"], "none");
  }
  // A printer that went through its update: switched into loader mode and
  // back, nothing sent (it held the carried versions).
  void ExpectInAndOutOfLoaderMode(const std::string& printer) const {
    SCOPED_TRACE(printer);
    EXPECT_EQ(state_[printer + ".mode"], "normal");
    const std::vector<std::string> commands = state_.Numbered(printer + ".command");
    EXPECT_THAT(commands, testing::Contains(HasSubstr("enter loader")));
    ASSERT_FALSE(commands.empty());
    EXPECT_THAT(commands.back(), HasSubstr("reset loader")) << "its last command took it out of loader mode";
    EXPECT_EQ(state_[printer + ".images"], "none");
  }
  std::string PrinterWithSerial(const std::string& serial) const {
    for (const char* p : {"printer1", "printer2"}) {
      if (state_[std::string(p) + ".serial"] == serial) return p;
    }
    ADD_FAILURE() << "no printer with the serial " << serial;
    return "printer0";
  }
  // The lines of a newest printer's update.
  ExpectedLog NewestBlock(const std::string& serial) const {
    ExpectedLog block;
    block.PrinterStart(serial)
        .LoaderMode()
        .Before(AreasIn(PrinterWithSerial(serial)))
        .Line(ErrorLine(text::kNewest))
        .PrinterEnd(serial);
    return block;
  }
  static ExpectedLog StoppedBeforeItsWindow(const std::string& serial) {
    ExpectedLog block;
    block.PrinterStart(serial).PrinterEnd(serial);
    return block;
  }
};

class StopSignalEndToEndTest : public StoppedRunEndToEndTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopSignalEndToEndTest, IsARequestToStopThatLeavesNoPrinterInLoaderMode) {
  const StopCase& c = GetParam();
  const bool sideBySide = *c.parallel != '\0';
  std::vector<std::string> options;
  for (int p = 1; p <= 2; ++p) {
    options.insert(options.end(), {"--printer", kHoldsTheNewest});
    switch (c.moment) {
      case Moment::kDiscovery: options.push_back("--signal=" + c.signal.name + "@status"); break;
      case Moment::kWakeUp: options.push_back("--signal=" + c.signal.name + "@wakeup+1"); break;
      case Moment::kInsideTheWindow: options.push_back("--signal=" + c.signal.name + "@version"); break;
      case Moment::kNextPrintersWakeUp:
        // Busy for 1 s after each wake-up: the signal, 0.3 s after the
        // first printer left loader mode, comes while the second printer's
        // update polls its status.
        options.push_back("--busy-after-wakeup=1000");
        options.push_back("--signal=" + c.signal.name + "@reset-loader/300");
        break;
    }
  }
  std::vector<std::string> command = {program_};
  if (sideBySide) command.push_back(c.parallel);
  EXPECT_EQ(RunUnderEmulator(options, command), 128 + c.signal.number);
  EXPECT_EQ(state_["run.exit"], std::to_string(128 + c.signal.number));

  const std::vector<std::string> lines = LogLines();
  const std::string sig = "dlqj417: SIG" + c.signal.name + ": ";
  if (c.moment == Moment::kDiscovery) {
    EXPECT_THAT(lines, ElementsAreArray(ExpectedLog().Start().CarriedVersions().Interrupted("1, 2").End().lines));
    EXPECT_THAT(Output(), HasSubstr(sig + "stopping; no printer is in loader mode\n"));
    ExpectNeverInLoaderMode("printer1");
    ExpectNeverInLoaderMode("printer2");
    return;
  }
  const std::vector<std::string> order = ListedSerials(lines);
  ASSERT_EQ(order.size(), 2u) << testing::PrintToString(lines);
  ExpectedLog head;
  head.Start().CarriedVersions().Discovered(order);
  ASSERT_GE(lines.size(), head.lines.size() + 2);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(head.lines.size())),
              ElementsAreArray(head.lines));
  PrinterBlocks blocks;
  ASSERT_TRUE(PrinterBlocksAreContiguous(lines, &blocks)) << testing::PrintToString(lines);
  const std::string first = PrinterWithSerial(order[0]);
  const std::string second = PrinterWithSerial(order[1]);

  std::string notStarted;
  switch (c.moment) {
    case Moment::kDiscovery: break;
    case Moment::kWakeUp:
      // The request came before the command into loader mode: the printer
      // is not switched, and stderr's word stays true.
      EXPECT_THAT(Output(), HasSubstr(sig + "stopping; no printer is in loader mode\n"));
      EXPECT_THAT(Output(), Not(HasSubstr(sig + "finishing")));
      for (const std::string& serial : blocks.serials) {
        EXPECT_THAT(blocks.lines[serial], ElementsAreArray(StoppedBeforeItsWindow(serial).lines)) << serial;
      }
      if (!sideBySide) {
        EXPECT_THAT(blocks.serials, ElementsAreArray({order[0]}));
      }
      ExpectNeverInLoaderMode(first);
      ExpectNeverInLoaderMode(second);
      notStarted = "1, 2";
      break;
    case Moment::kInsideTheWindow:
      EXPECT_THAT(Output(), HasSubstr(sig + "finishing #"));
      if (sideBySide) {
        EXPECT_THAT(blocks.serials, UnorderedElementsAreArray(order));
        ExpectInAndOutOfLoaderMode(second);
      } else {
        EXPECT_THAT(blocks.serials, ElementsAreArray({order[0]}));
        ExpectNeverInLoaderMode(second);
      }
      for (const std::string& serial : blocks.serials) {
        EXPECT_THAT(blocks.lines[serial], ElementsAreArray(NewestBlock(serial).lines)) << serial;
      }
      ExpectInAndOutOfLoaderMode(first);
      notStarted = sideBySide ? "-" : "2";
      break;
    case Moment::kNextPrintersWakeUp:
      EXPECT_THAT(Output(), HasSubstr(sig + "stopping; no printer is in loader mode\n"));
      EXPECT_THAT(blocks.serials, ElementsAreArray(order));
      EXPECT_THAT(blocks.lines[order[0]], ElementsAreArray(NewestBlock(order[0]).lines));
      EXPECT_THAT(blocks.lines[order[1]], ElementsAreArray(StoppedBeforeItsWindow(order[1]).lines));
      ExpectInAndOutOfLoaderMode(first);
      ExpectNeverInLoaderMode(second);
      notStarted = "2";
      break;
  }
  ExpectedLog tail;
  tail.Interrupted(notStarted).End();
  EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()), ElementsAreArray(tail.lines));
  EXPECT_EQ(lines.size(), head.lines.size() + [&] {
    std::size_t n = 0;
    for (const auto& [serial, blockLines] : blocks.lines) n += blockLines.size();
    return n;
  }() + tail.lines.size()) << "nothing but the blocks between the discovery and the end";
}

// Every signal before, at and after the command into loader mode, one
// printer after the other and side by side; the moment after a window,
// whose case takes longest, with a few signals of each kind.
INSTANTIATE_TEST_SUITE_P(
    OneAfterTheOther, StopSignalEndToEndTest,
    testing::ValuesIn(Cases({Moment::kDiscovery, Moment::kWakeUp, Moment::kInsideTheWindow}, "", Taken::kEvery)),
    CaseName);
INSTANTIATE_TEST_SUITE_P(SideBySide, StopSignalEndToEndTest,
                         testing::ValuesIn(Cases({Moment::kWakeUp}, "--parallel", Taken::kEvery)), CaseName);
INSTANTIATE_TEST_SUITE_P(SideBySideInsideTheWindow, StopSignalEndToEndTest,
                         testing::ValuesIn(Cases({Moment::kInsideTheWindow}, "--parallel",
                                                 Taken::kAllButTheRealTimeOnesBetweenTheFirstAndTheLast)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(AfterAWindow, StopSignalEndToEndTest,
                         testing::ValuesIn(Cases({Moment::kNextPrintersWakeUp}, "", Taken::kAFew)), CaseName);
INSTANTIATE_TEST_SUITE_P(AfterAWindowOneWorker, StopSignalEndToEndTest,
                         testing::ValuesIn(Cases({Moment::kNextPrintersWakeUp}, "--parallel=1", Taken::kAFew)),
                         CaseName);

// ------------------------------------------------- a busy printer's poll

// A printer busy for 8.5 s after its wake-up while the printers are read:
// SIGINT with its second status request ends the poll before the next one,
// and the run at once.
TEST_F(StoppedRunEndToEndTest, SigintEndsABusyPrintersPollInDiscoveryBeforeItsNextRequest) {
  EXPECT_EQ(RunUnderEmulator({"--printer", "--busy-after-wakeup=8500", "--signal=INT@status+1"}), 128 + SIGINT);

  EXPECT_THAT(LogLines(), ElementsAreArray(ExpectedLog().Start().CarriedVersions().Interrupted("1").End().lines));
  EXPECT_THAT(Output(), HasSubstr("dlqj417: SIGINT: stopping; no printer is in loader mode\n"));
  EXPECT_EQ(state_["printer1.signals-sent"], "INT");
  EXPECT_EQ(state_["printer1.status-requests"], "2") << "the poll went on after the request";
  ExpectNeverInLoaderMode("printer1");
}

// ------------------------------------------- a stop with a command on the wire

struct OnTheWireCase {
  const char* name;
  const char* signal;    // a signal setting: the stop, with the command it comes with
  bool holdsTheNewest;   // else a new printer, updated in full
  const char* modeThen;  // the printer's mode while the tool was stopped
};

void PrintTo(const OnTheWireCase& c, std::ostream* os) { *os << c.name; }

class StoppedOnTheWireEndToEndTest : public StoppedRunEndToEndTest,
                                     public testing::WithParamInterface<OnTheWireCase> {};

// The tool is stopped while its write of a command, or its read of a reply,
// is on the wire, and continued 6 s later, past the 5 s bound of the
// transfer. The printer took the command (or gave the reply) at once; the
// transfer completed while the tool was stopped, so the run goes on as an
// undisturbed one.
TEST_P(StoppedOnTheWireEndToEndTest, AStopPastTheTransferBoundFailsNoHealthyPrinter) {
  const OnTheWireCase& c = GetParam();
  std::vector<std::string> options = {"--printer", std::string("--signal=") + c.signal, "--continue-stopped=6000"};
  if (c.holdsTheNewest) options.push_back(kHoldsTheNewest);
  EXPECT_EQ(RunUnderEmulator(options), 0);

  EXPECT_EQ(state_["run.stops"], "1") << "the tool was stopped once";
  EXPECT_EQ(state_["printer1.at-stop.1.mode"], c.modeThen);
  EXPECT_THAT(Output(), Not(HasSubstr("LIBUSB_ERROR_TIMEOUT")));
  if (c.holdsTheNewest) {
    ExpectedLog whole;
    whole.Start().CarriedVersions().Discovered({"QJ417-0001"});
    for (const std::string& line : NewestBlock("QJ417-0001").lines) whole.Line(line);
    whole.Success().End();
    EXPECT_THAT(LogLines(), ElementsAreArray(whole.lines));
    ExpectInAndOutOfLoaderMode("printer1");
  } else {
    EXPECT_THAT(LogLines(), ElementsAreArray(OneSuccessfulRunLog(kFresh).lines));
    ExpectUpdated("printer1");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StoppedOnTheWireEndToEndTest,
    testing::Values(
        // The terminal's stop before the first window stops the tool at once.
        OnTheWireCase{"SigtstpAtTheDiscoverysStatusRequest", "TSTP@status", true, "normal"},
        OnTheWireCase{"SigstopAtTheUpdatesWakeUp", "STOP@wakeup+1", true, "normal"},
        OnTheWireCase{"SigstopAtTheCommandIntoLoaderMode", "STOP@enter-loader", true, "loader"},
        OnTheWireCase{"SigstopAtTheVersionRequest", "STOP@version", true, "loader"},
        OnTheWireCase{"SigstopAtTheCommandOutOfLoaderMode", "STOP@reset-loader", true, "normal"},
        OnTheWireCase{"SigstopAtTheStartOfDataT", "STOP@start:t", false, "loader"},
        // Reads: the reply is there when the tool's read goes out.
        OnTheWireCase{"SigstopAtTheUpdatesStatusReply", "STOP@reply-status+1", true, "normal"},
        OnTheWireCase{"SigstopAtTheVersionReport", "STOP@reply-version", true, "loader"},
        OnTheWireCase{"SigstopAtTheVersionReportAfterTheTransfer", "STOP@reply-version+1", false, "loader"}),
    [](const testing::TestParamInfo<OnTheWireCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------ the file size limit

class FileSizeLimitEndToEndTest : public StoppedRunEndToEndTest, public testing::WithParamInterface<const char*> {};

// The tool runs under a file size limit of 4 KiB (a shell's ulimit -f 8),
// its log already 4,000 bytes long: the log reaches the limit during the
// run. No SIGXFSZ ends it: the lines past the limit are lost (said once on
// stderr), the log holds whole lines only, and the printers are finished.
TEST_P(FileSizeLimitEndToEndTest, AWritePastTheLimitLosesTheLineAndTheRunGoesOn) {
  std::string earlier;
  while (earlier.size() + 40 <= 4000) earlier += "2027/01/01 00:00:00.000  [I]an earlier run\r\n";
  WriteFile(logPath_, earlier);
  const std::string parallel = GetParam();
  std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -f 8 && exec \"$0\" \"$@\"", program_};
  if (!parallel.empty()) command.push_back(parallel);
  ASSERT_EQ(RunUnderEmulator({"--printer", kHoldsTheNewest, "--printer", kHoldsTheNewest}, command), 0)
      << "exit 128 + " << SIGXFSZ << " is a death by SIGXFSZ";

  EXPECT_THAT(Output(), HasSubstr("cannot be written"));
  const std::string log = ReadFile(logPath_);
  EXPECT_LE(log.size(), 4096u);
  EXPECT_GT(log.size(), earlier.size()) << "the lines that fitted were written";
  EXPECT_TRUE(log.ends_with("\r\n")) << "no part of a line";
  ExpectInAndOutOfLoaderMode("printer1");
  ExpectInAndOutOfLoaderMode("printer2");
}

INSTANTIATE_TEST_SUITE_P(Runs, FileSizeLimitEndToEndTest, testing::Values("", "--parallel"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param == '\0' ? "OneAfterTheOther" : "SideBySide");
                         });

}  // namespace stop_signals_e2e
}  // namespace
}  // namespace qj::test
