// Every fault of the emulator at every step of a run where it can strike,
// generated from a table of faults and a table of steps, each cell a whole
// run in virtual time with two printers, the first one faulty. For each cell:
// the exit code, the failure lines, the second printer untouched (or
// updated, when the run goes on), loader mode left wherever the link allows,
// and a run that ends in bounded virtual time. The totals are printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/updater_app.h"
#include "emulator/memory_map.h"
#include "tests/scenario/scenario_support.h"
#include "tests/support/system.h"
#include "tests/support/virtual_clock.h"

namespace qj {
namespace {
// The test files of this executable are compiled together: the matrix's
// names stay in a namespace of their own.
namespace fault_matrix {

using qjemu::Mode;
using qjemu::Step;
using testing::ElementsAreArray;
using namespace test;

// The steps of one printer's run, in the order the run reaches them.
enum class RunStep {
  kDiscoveryStatus,  // the status conversation that reads the serial
  kWakeUp,           // the status conversation before the switch
  kEnterLoader,
  kVersionBefore,
  kPrepare,  // DATA1(M)'s prepare command
  kStart,    // DATA1(M)'s start command
  kData1,
  kData2,
  kData3,
  kVersionAfter,
  kReset,
};

struct StepInfo {
  RunStep step;
  const char* name;
  // The failure lines when the step's transfer fails.
  const char* what;
  const char* advice;
  bool inDiscovery;
  bool inLoaderMode;  // reached with loader mode entered and the port reopened
};

const StepInfo kSteps[] = {
    {RunStep::kDiscoveryStatus, "discovery status", text::kCommandGetSerial, text::kFailed, true, false},
    {RunStep::kWakeUp, "wake-up", text::kCommandBeforeWakeup, text::kFailed, false, false},
    {RunStep::kEnterLoader, "enter-loader", text::kCommandChangeMode, text::kFailed, false, false},
    {RunStep::kVersionBefore, "version before", text::kVersionCheckBefore, text::kFailedVersionInformation, false,
     true},
    {RunStep::kPrepare, "prepare", text::kCommandDownload, text::kFailed, false, true},
    {RunStep::kStart, "start", text::kCommandDownload, text::kFailed, false, true},
    {RunStep::kData1, "data DATA1(M)", text::kCommandDownload, text::kFailed, false, true},
    {RunStep::kData2, "data DATA2(T)", text::kCommandDownload, text::kFailed, false, true},
    {RunStep::kData3, "data DATA3(F)", text::kCommandDownload, text::kFailed, false, true},
    {RunStep::kVersionAfter, "version after", text::kVersionAfter, text::kFailed, false, true},
    {RunStep::kReset, "reset", text::kCommandReset, text::kFailed, false, false},
};

int DataKind(RunStep step) {
  switch (step) {
    case RunStep::kData1: return 0;
    case RunStep::kData2: return 1;
    case RunStep::kData3: return 3;
    default: return qjemu::kAnyKind;
  }
}

bool IsData(RunStep step) { return DataKind(step) != qjemu::kAnyKind; }

// The occurrence of the emulator's conversation step that a run step is.
std::optional<qjemu::Trigger> WriteTrigger(RunStep step) {
  const auto at = [](Step s, int kind, std::uint32_t skip) { return qjemu::Trigger{s, kind, skip, 0}; };
  switch (step) {
    case RunStep::kDiscoveryStatus: return at(Step::kWakeUp, qjemu::kAnyKind, 0);
    case RunStep::kWakeUp: return at(Step::kWakeUp, qjemu::kAnyKind, 1);
    case RunStep::kEnterLoader: return at(Step::kEnterLoaderMode, qjemu::kAnyKind, 0);
    case RunStep::kVersionBefore: return at(Step::kVersionRequest, qjemu::kAnyKind, 0);
    case RunStep::kPrepare: return at(Step::kPrepareImage, 0, 0);
    case RunStep::kStart: return at(Step::kStartImage, 0, 0);
    case RunStep::kData1:
    case RunStep::kData2:
    case RunStep::kData3: return at(Step::kImageData, DataKind(step), 0);
    case RunStep::kVersionAfter: return at(Step::kVersionRequest, qjemu::kAnyKind, 1);
    case RunStep::kReset: return at(Step::kResetLoaderMode, qjemu::kAnyKind, 0);
  }
  return std::nullopt;
}

// The request whose reply a reply fault strikes; none for steps without one.
std::optional<qjemu::Trigger> ReplyTrigger(RunStep step) {
  switch (step) {
    case RunStep::kDiscoveryStatus: return qjemu::Trigger{Step::kStatusRequest, qjemu::kAnyKind, 0, 0};
    case RunStep::kWakeUp: return qjemu::Trigger{Step::kStatusRequest, qjemu::kAnyKind, 1, 0};
    case RunStep::kVersionBefore: return qjemu::Trigger{Step::kVersionRequest, qjemu::kAnyKind, 0, 0};
    case RunStep::kVersionAfter: return qjemu::Trigger{Step::kVersionRequest, qjemu::kAnyKind, 1, 0};
    default: return std::nullopt;
  }
}

// A byte inside the write of the step: within a command's four bytes, or
// well inside the image.
std::uint64_t ByteOfStep(RunStep step) { return IsData(step) ? 5000 : 2; }

// Before the step, for faults that are states of the printer rather than
// strikes at one transfer: from the start for discovery, from the end of
// the discovery's status conversation for the wake-up.
void ChangeBefore(qjemu::PrinterModel& printer, RunStep step, std::function<void(qjemu::Behaviour&)> change) {
  if (step == RunStep::kDiscoveryStatus) {
    printer.Change(change);
    return;
  }
  qjemu::PrinterModel* target = &printer;
  AfterCommand(printer, "status request '0'", 1, [target, change] { target->Change(change); });
}

// What a cell expects besides the failure lines of its step.
enum class Outcome {
  kStepFails,       // the step's failure lines
  kStepFailsGone,   // the same, and the printer is gone: the reset fails too once in loader mode
  kImageTimeLimit,  // an image's data cut by its time limit: the time-out lines
  kSucceeds,        // the run goes on and updates both printers
  kOwnLines,        // the fault's own lines (Fault::lines)
};

struct Fault {
  const char* name;
  // The steps it can strike.
  std::function<bool(RunStep)> applies;
  // Puts the fault on the printer for that step.
  std::function<void(qjemu::PrinterModel&, RunStep)> arrange;
  std::function<Outcome(RunStep)> outcome;
  // For kOwnLines: the lines and the exit code.
  std::function<std::vector<std::string>(RunStep)> lines = nullptr;
  std::function<int(RunStep)> exitCode = nullptr;
  // False where loader mode cannot be left: the fault takes the link with
  // it, or strikes the reset command itself.
  std::function<bool(RunStep)> linkStays = [](RunStep s) { return s != RunStep::kReset; };
};

bool Any(RunStep) { return true; }
bool HasReply(RunStep step) { return ReplyTrigger(step).has_value(); }
bool StatusSteps(RunStep step) { return step == RunStep::kDiscoveryStatus || step == RunStep::kWakeUp; }
Outcome Fails(RunStep) { return Outcome::kStepFails; }
// A data write that takes its whole bound, which is what is left of the
// image's limit, is ended by that limit.
Outcome TimesOutInData(RunStep step) { return IsData(step) ? Outcome::kImageTimeLimit : Outcome::kStepFails; }

std::vector<std::string> Errors(std::initializer_list<const char*> texts) {
  std::vector<std::string> lines;
  for (const char* t : texts) lines.push_back(ErrorLine(t));
  return lines;
}

// The areas of the image a data step carries.
std::uint32_t AreaAddressOf(RunStep step) {
  const int kind = DataKind(step);
  const std::size_t area = kind == 0 ? 0 : kind == 1 ? 1 : 2;
  return qjemu::kAreas[area].start + 0x1000;
}

qjemu::SlowBlock HeldBlock(RunStep step, std::uint32_t holdMs) {
  return qjemu::SlowBlock{qjemu::ByteFault{*WriteTrigger(step), IsData(step) ? 200000u : 0u}, holdMs};
}

std::vector<Fault> Faults() {
  using B = qjemu::Behaviour;
  return {
      {"no reply", HasReply,
       [](qjemu::PrinterModel& p, RunStep s) { p.Change([s](B& b) { b.faults.noReply = ReplyTrigger(s); }); }, Fails},
      {"wrong header", HasReply,
       [](qjemu::PrinterModel& p, RunStep s) { p.Change([s](B& b) { b.faults.wrongHeader = ReplyTrigger(s); }); },
       Fails},
      {"short read", HasReply,
       [](qjemu::PrinterModel& p, RunStep s) {
         p.Change([s](B& b) { b.faults.shortRead = qjemu::ByteFault{*ReplyTrigger(s), 10}; });
       },
       Fails},
      {"stall", Any, [](qjemu::PrinterModel& p, RunStep s) { p.Change([s](B& b) { b.faults.stall = WriteTrigger(s); }); },
       TimesOutInData},
      {"short write", Any,
       [](qjemu::PrinterModel& p, RunStep s) {
         p.Change([s](B& b) { b.faults.shortWrite = qjemu::ByteFault{*WriteTrigger(s), ByteOfStep(s)}; });
       },
       Fails},
      {"disconnect", Any,
       [](qjemu::PrinterModel& p, RunStep s) {
         p.Change([s](B& b) { b.faults.disconnect = qjemu::ByteFault{*WriteTrigger(s), IsData(s) ? 5000u : 0u}; });
       },
       [](RunStep) { return Outcome::kStepFailsGone; }, nullptr, nullptr, [](RunStep) { return false; }},
      {"busy forever", StatusSteps,
       [](qjemu::PrinterModel& p, RunStep s) { ChangeBefore(p, s, [](B& b) { b.faults.busyForever = true; }); },
       Fails},
      // Printing and errors are checked while the printers are found, not at
      // the wake-up before the switch.
      {"printing", StatusSteps,
       [](qjemu::PrinterModel& p, RunStep s) { ChangeBefore(p, s, [](B& b) { b.firstBlock = qjemu::kPrinting; }); },
       [](RunStep s) { return s == RunStep::kDiscoveryStatus ? Outcome::kOwnLines : Outcome::kSucceeds; },
       [](RunStep) { return Errors({text::kUnderPrinting}); }, [](RunStep) { return 1; }},
      {"error", StatusSteps,
       [](qjemu::PrinterModel& p, RunStep s) {
         ChangeBefore(p, s, [](B& b) { b.firstBlock = qjemu::ErrorStatus(0x21); });
       },
       [](RunStep s) { return s == RunStep::kDiscoveryStatus ? Outcome::kOwnLines : Outcome::kSucceeds; },
       [](RunStep) { return Errors({text::kPrinterError}); }, [](RunStep) { return 1; }},
      {"corruption", IsData,
       [](qjemu::PrinterModel& p, RunStep s) {
         p.Change([s](B& b) { b.faults.corruptions.push_back({AreaAddressOf(s), 0x01}); });
       },
       [](RunStep) { return Outcome::kOwnLines; }, [](RunStep) { return Errors({text::kVerifyAfter, text::kFailed}); },
       [](RunStep) { return 2; }},
      // A block held while the printer writes its flash is waited for within
      // the image's limit; one held past it fails its write.
      {"slow block", IsData,
       [](qjemu::PrinterModel& p, RunStep s) { p.Change([s](B& b) { b.faults.slowBlock = HeldBlock(s, 8000); }); },
       [](RunStep) { return Outcome::kSucceeds; }},
      {"block held past the limit", IsData,
       [](qjemu::PrinterModel& p, RunStep s) { p.Change([s](B& b) { b.faults.slowBlock = HeldBlock(s, 130000); }); },
       TimesOutInData},
      // Opens: the discovery's, the one before the wake-up, the reopen in
      // loader mode.
      {"denied open",
       [](RunStep s) {
         return s == RunStep::kDiscoveryStatus || s == RunStep::kWakeUp || s == RunStep::kVersionBefore;
       },
       [](qjemu::PrinterModel& p, RunStep s) {
         const std::uint32_t after = s == RunStep::kDiscoveryStatus ? 0 : s == RunStep::kWakeUp ? 1 : 2;
         p.Change([after](B& b) { b.faults.denyOpenAfter = after; });
       },
       [](RunStep) { return Outcome::kOwnLines; },
       [](RunStep s) {
         return s == RunStep::kDiscoveryStatus ? Errors({text::kOpenGetSerial, text::kNotConnected})
                : s == RunStep::kWakeUp       ? Errors({text::kOpenChangeMode, text::kNotConnected})
                                              : Errors({text::kOpenDownload, text::kNotConnected});
       },
       [](RunStep s) { return s == RunStep::kDiscoveryStatus ? 1 : 2; },
       [](RunStep s) { return s != RunStep::kVersionBefore; }},
      // A driver bound at every enumeration is detached at the first open of
      // each and given back at the end: nothing of the run changes.
      {"kernel driver", [](RunStep s) { return s == RunStep::kDiscoveryStatus; },
       [](qjemu::PrinterModel& p, RunStep) { p.Change([](B& b) { b.faults.kernelDriver = "usblp"; }); },
       [](RunStep) { return Outcome::kSucceeds; }},
  };
}

// No failing run may take longer than this in virtual time: a held block
// costs the image's 120 s limit, the rest is the run's own waits.
constexpr std::uint64_t kRunBoundMs = 300000;

struct CellResult {
  int exitCode = -1;
  std::uint64_t elapsedMs = 0;
};

// Each cell builds its own printers, clock and directory; the fixture gives
// the locale.
class FaultMatrix : public ScenarioFixture {
 protected:
  static int FailedParts() {
    const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
  }

  // One cell: a whole run with two printers, the first one faulty, checked.
  CellResult RunCell(const Fault& fault, const StepInfo& step) {
    TempDir dir;
    const std::string logPath = dir / "DLQJ417.log";
    WriteFile(dir / "DLQJ417.ini", "[Main]\nLogFilePath=" + logPath + "\n");
    VirtualClock clock(1000);
    qjemu::EmulatedUsbBus bus(clock);
    qjemu::PrinterModel& first = bus.AddPrinter();
    qjemu::PrinterModel& second = bus.AddPrinter();
    fault.arrange(first, step.step);
    const AreaTexts old = FreshAreas();

    CellResult result;
    {
      RunEnvironment environment{clock, bus, dir / "dlqj417"};
      UpdaterApp app(std::move(environment), ProgramOptions{},
                     "qj417 fault matrix " + std::to_string(test::CurrentProcessId()));
      result.exitCode = app.Run();
    }
    result.elapsedMs = clock.Elapsed();

    const Outcome outcome = fault.outcome(step.step);
    std::vector<std::string> expected;
    int exitCode = 0;
    switch (outcome) {
      case Outcome::kStepFails:
      case Outcome::kStepFailsGone:
        expected = Errors({step.what, step.advice});
        if (outcome == Outcome::kStepFailsGone && step.inLoaderMode) {
          for (const std::string& line : Errors({text::kCommandReset, text::kFailed})) expected.push_back(line);
        }
        exitCode = step.inDiscovery ? 1 : 2;
        break;
      case Outcome::kImageTimeLimit:
        expected = Errors({text::kTimeOutDownload, text::kFailedTimeOut});
        exitCode = 2;
        break;
      case Outcome::kOwnLines:
        expected = fault.lines(step.step);
        exitCode = fault.exitCode(step.step);
        break;
      case Outcome::kSucceeds:
        break;
    }
    EXPECT_EQ(result.exitCode, exitCode);
    std::vector<std::string> errors;
    for (const std::string& line : ReadLogLines(logPath)) {
      if (line.rfind("<stamp>[E]", 0) == 0) errors.push_back(line);
    }
    EXPECT_THAT(errors, ElementsAreArray(expected));
    EXPECT_LE(result.elapsedMs, kRunBoundMs);

    // Loader mode is left wherever the link allows.
    if (fault.linkStays(step.step)) {
      EXPECT_EQ(first.mode(), Mode::kNormal);
    }
    EXPECT_EQ(bus.OpenPipes(bus.PrinterName(0)), 0);
    EXPECT_EQ(bus.OpenPipes(bus.PrinterName(1)), 0);

    // The next printer: untouched after a failure, updated when the run
    // goes on.
    if (exitCode == 0) {
      EXPECT_EQ(AreasOf(first), Carried());
      EXPECT_EQ(AreasOf(second), Carried());
      EXPECT_THAT(CommandNames(second), ElementsAreArray(ExpectedCommands().DiscoveredAndUpdated().names));
    } else {
      EXPECT_EQ(AreasOf(second), old);
      EXPECT_EQ(second.mode(), Mode::kNormal);
      const std::vector<std::string> discovered =
          exitCode == 1 ? std::vector<std::string>{} : ExpectedCommands().StatusConversation().names;
      EXPECT_THAT(CommandNames(second), ElementsAreArray(discovered));
    }
    if (!first.behaviour().faults.kernelDriver.empty()) {
      // Detached once in the first enumeration and once in loader mode;
      // bound again by the kernel after the reset, and given back by the
      // library when it lets go.
      EXPECT_EQ(bus.DriverDetaches(bus.PrinterName(0)), 2);
      EXPECT_TRUE(bus.KernelDriverBound(bus.PrinterName(0)));
    }
    return result;
  }

};

TEST_F(FaultMatrix, EveryFaultAtEveryStepWhereItCanStrike) {
  int run = 0;
  int passed = 0;
  std::uint64_t longestFailing = 0;
  std::string longestCell;
  for (const Fault& fault : Faults()) {
    for (const StepInfo& step : kSteps) {
      if (!fault.applies(step.step)) continue;
      const std::string cell = std::string(fault.name) + " at " + step.name;
      SCOPED_TRACE(cell);
      const int failedBefore = FailedParts();
      const CellResult result = RunCell(fault, step);
      ++run;
      if (FailedParts() == failedBefore) ++passed;
      if (result.exitCode != 0 && result.elapsedMs > longestFailing) {
        longestFailing = result.elapsedMs;
        longestCell = cell;
      }
    }
  }
  std::printf("fault matrix: %d cells run, %d passed, longest virtual time of a failing run %llu ms (%s)\n", run,
              passed, static_cast<unsigned long long>(longestFailing), longestCell.c_str());
}

}  // namespace fault_matrix
}  // namespace
}  // namespace qj
