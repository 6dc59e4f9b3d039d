// Printers updated side by side (--parallel), whole runs in virtual time on a
// clock that moves only when every printer's thread waits: many printers
// take the waits of one, a failing printer leaves the others updated, the
// log holds each printer's lines as one block, and the main dialog's texts
// end as the last printer that reported left them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/string_console.h"
#include "tests/support/threaded_virtual_clock.h"
#include "res/dialog_templates.h"
#include "tests/scenario/scenario_support.h"
#include "tests/support/case_names.h"
#include "tests/support/log_blocks.h"
#include "ui/terminal_progress.h"
#include "update/update_dialog.h"
#include "tests/support/virtual_clock.h"

namespace qj {
namespace {
// The test files of this executable are compiled together: these names stay
// in a namespace of their own.
namespace fleet_run {

using testing::ElementsAreArray;
using namespace test;

// The waits of one printer's update with the default settings, from its
// wake-up to its reset (ExpectedWaits::Update).
constexpr std::uint64_t kUpdateWaitsMs = 43250;
constexpr std::uint64_t kDiscoveryReplyMs = 50;
constexpr std::uint64_t kResetWaitMs = 10000;

std::vector<std::uint32_t> Sorted(std::vector<std::uint32_t> sleeps) {
  std::sort(sleeps.begin(), sleeps.end());
  return sleeps;
}

// Watches a run from every printer's thread: how many printers were being
// updated at once at most, and the main dialog as the final wait found it.
class FleetObserver final : public RunObserver {
 public:
  void PrinterStarted(int, const std::string&) override {
    std::lock_guard<std::mutex> hold(lock_);
    maxAtOnce = std::max(maxAtOnce, ++running_);
  }
  void PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase) override {
    std::lock_guard<std::mutex> hold(lock_);
    --running_;
    outcomes.push_back({printer, outcome});
  }
  void FinalWait(std::uint32_t) override {
    // On the run's own thread, after the last printer: the main window is
    // the dialog that holds the twelve texts.
    std::lock_guard<std::mutex> hold(lock_);
    ++finalWaits;
    if (auto* dialog = dynamic_cast<UpdateDialog*>(MainWindow())) {
      for (std::size_t i = 0; i < 3; ++i) {
        fields.versions[i] = dialog->beforeVersion[i];
        fields.checksums[i] = dialog->beforeChecksum[i];
        afterFields.versions[i] = dialog->afterVersion[i];
        afterFields.checksums[i] = dialog->afterChecksum[i];
      }
      shownBefore = {dialog->GetDlgItemText(kIdcData1BeforeVersion), dialog->GetDlgItemText(kIdcData2BeforeChecksum),
                     dialog->GetDlgItemText(kIdcData3AfterChecksum)};
    }
  }

  struct Ended {
    int printer;
    PrinterOutcome outcome;
  };
  int maxAtOnce = 0;
  int finalWaits = 0;
  std::vector<Ended> outcomes;
  AreaTexts fields;       // beforeVersion, beforeChecksum
  AreaTexts afterFields;  // afterVersion, afterChecksum
  std::vector<std::string> shownBefore;

 private:
  std::mutex lock_;
  int running_ = 0;
};

class FleetRunTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    observer_ = &watcher_;
  }
  void TearDown() override { DrainMessages(); }

  int RunFleet(std::vector<std::string> arguments = {"--parallel"}, ImageMemory* memory = nullptr) {
    return RunProgramOn(fleet_, std::move(arguments), memory, &fleetClock_);
  }

  void AddPrinters(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) fleet_.AddPrinter();
  }

  void ExpectHeadAndTail(std::size_t printers, bool success) {
    ExpectAroundTheBlocks(LogLines(), Serials(printers), success);
  }

  void ExpectUpdated(std::size_t printer) {
    SCOPED_TRACE("printer " + std::to_string(printer + 1));
    const qjemu::PrinterModel& model = fleet_.Printer(printer);
    EXPECT_EQ(AreasOf(model), Carried());
    EXPECT_EQ(model.mode(), qjemu::Mode::kNormal);
    EXPECT_EQ(model.ProtocolViolations(), 0u);
    EXPECT_THAT(CommandNames(model), ElementsAreArray(ExpectedCommands().DiscoveredAndUpdated().names));
    EXPECT_EQ(fleet_.OpenPipes(fleet_.PrinterName(printer)), 0);
  }

  ThreadedVirtualClock fleetClock_{1000};
  qjemu::EmulatedUsbBus fleet_{fleetClock_};
  FleetObserver watcher_;
};

// A link slow enough that the transfer takes seconds of virtual time.
void SlowLink(qjemu::PrinterModel& printer) {
  printer.Change([](qjemu::Behaviour& b) { b.faults.linkBytesPerSecond = 200000; });
}

TEST_F(FleetRunTest, FiftyPrintersTakeTheWaitsOfOnePrinterAndTheLongestTransfer) {
  constexpr std::size_t kPrinters = 50;
  constexpr std::size_t kSlowest = 36;
  // The slowest printer's whole run alone, the way the tool always ran.
  std::uint64_t slowestAloneMs = 0;
  {
    VirtualClock clock(1000);
    qjemu::EmulatedUsbBus alone(clock);
    SlowLink(alone.AddPrinter());
    ASSERT_EQ(RunProgramOn(alone, {}, nullptr, &clock), 0);
    slowestAloneMs = clock.Elapsed();
    std::filesystem::remove(logPath_);
  }
  ASSERT_GT(slowestAloneMs, kOnePrinterRunWaitsMs) << "the slow link must take time";

  AddPrinters(kPrinters);
  SlowLink(fleet_.Printer(kSlowest));
  const AreaTexts old = FreshAreas();
  CountingImageMemory memory;

  EXPECT_EQ(RunFleet({"--parallel"}, &memory), 0);

  // Discovery reads every printer at once and the updates overlap, so the
  // run takes the slowest printer's own run and nothing more.
  EXPECT_EQ(fleetClock_.Elapsed(), slowestAloneMs);
  std::printf("[ figure   ] %zu printers with --parallel: %llu ms of virtual time (one printer alone, the slowest: "
              "%llu ms; one after the other: about %llu ms)\n",
              kPrinters, static_cast<unsigned long long>(fleetClock_.Elapsed()),
              static_cast<unsigned long long>(slowestAloneMs),
              static_cast<unsigned long long>(kPrinters * (kUpdateWaitsMs + kDiscoveryReplyMs) + kResetWaitMs));
  // Every printer slept exactly its own waits.
  ExpectedWaits waits;
  for (std::size_t i = 0; i < kPrinters; ++i) waits.StatusReply().Update();
  waits.ResetWait();
  EXPECT_EQ(Runs(Sorted(fleetClock_.Sleeps())), Runs(Sorted(waits.sleeps)));
  EXPECT_EQ(fleetClock_.Sleeps().back(), kResetWaitMs) << "the reset wait comes once, after the last printer";
  EXPECT_EQ(watcher_.maxAtOnce, static_cast<int>(kPrinters));

  // The images were loaded once for all printers and released after them.
  EXPECT_EQ(memory.allocations, 3);
  EXPECT_EQ(memory.live, 0);

  ExpectHeadAndTail(kPrinters, true);
  PrinterBlocks blocks;
  ASSERT_TRUE(PrinterBlocksAreContiguous(LogLines(), &blocks));
  std::vector<std::string> serials = blocks.serials;
  std::sort(serials.begin(), serials.end());
  EXPECT_THAT(serials, ElementsAreArray(Serials(kPrinters)));
  // The slowest printer ends last.
  EXPECT_EQ(blocks.serials.back(), SerialOf(kSlowest));
  for (std::size_t i = 0; i < kPrinters; ++i) {
    ExpectedLog block;
    block.Updated(SerialOf(i), old);
    EXPECT_THAT(blocks.lines[SerialOf(i)], ElementsAreArray(block.lines));
    ExpectUpdated(i);
  }
}

// Printers side by side read LoaderTimer each on its own thread: a typo
// gives each the default settle time and one line on standard error.
TEST_F(FleetRunTest, ALoaderTimerTypoIsSaidOnceForAllPrintersSideBySide) {
  StringConsole console;
  console_ = &console;
  WriteSettings("LoaderTimer=l0\nResetTimer=0\n");
  AddPrinters(3);

  EXPECT_EQ(RunFleet(), 0);

  for (std::size_t i = 0; i < 3; ++i) ExpectUpdated(i);
  EXPECT_EQ(console.err, "dlqj417: DLQJ417.ini: LoaderTimer=l0 is not a number; the default of 10 seconds is used\n");
  const std::vector<std::uint32_t> sleeps = fleetClock_.Sleeps();
  // 200 steps of 50 ms per printer, beside the 50 ms pause of its two status replies.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 50u), 3 * (200 + 2));
}

TEST_F(FleetRunTest, TwentyPrintersEightAtATimeTakeThreeRounds) {
  constexpr std::size_t kPrinters = 20;
  AddPrinters(kPrinters);

  EXPECT_EQ(RunFleet({"--parallel=8"}), 0);

  // Discovery too reads eight at a time: three rounds of status replies.
  EXPECT_EQ(fleetClock_.Elapsed(), 3 * kDiscoveryReplyMs + 3 * kUpdateWaitsMs + kResetWaitMs);
  EXPECT_EQ(watcher_.maxAtOnce, 8);
  ExpectHeadAndTail(kPrinters, true);
  PrinterBlocks blocks;
  ASSERT_TRUE(PrinterBlocksAreContiguous(LogLines(), &blocks));
  EXPECT_EQ(blocks.serials.size(), kPrinters);
  for (std::size_t i = 0; i < kPrinters; ++i) ExpectUpdated(i);
}

// One printer of four failing at one step of its update.
struct FailingStep {
  const char* name;
  qjemu::Trigger stall;  // the write that stalls
  const char* what;
  const char* advice;
};

void PrintTo(const FailingStep& c, std::ostream* os) { *os << c.name; }

qjemu::Trigger At(qjemu::Step step, int kind, std::uint32_t skip) { return qjemu::Trigger{step, kind, skip, 0}; }

class FleetFailureTest : public FleetRunTest, public testing::WithParamInterface<FailingStep> {};

TEST_P(FleetFailureTest, LeavesTheOtherPrintersUpdatedAndEndsWithExitTwo) {
  const FailingStep& c = GetParam();
  constexpr std::size_t kPrinters = 4;
  constexpr std::size_t kFaulty = 1;
  AddPrinters(kPrinters);
  const qjemu::Trigger stall = c.stall;
  fleet_.Printer(kFaulty).Change([stall](qjemu::Behaviour& b) { b.faults.stall = stall; });

  EXPECT_EQ(RunFleet(), 2);

  ExpectHeadAndTail(kPrinters, false);
  PrinterBlocks blocks;
  ASSERT_TRUE(PrinterBlocksAreContiguous(LogLines(), &blocks));
  ASSERT_EQ(blocks.serials.size(), kPrinters);
  const std::vector<std::string>& failed = blocks.lines[SerialOf(kFaulty)];
  const auto failure = FailureLines(c.what, c.advice);
  EXPECT_NE(std::search(failed.begin(), failed.end(), failure.begin(), failure.end()), failed.end())
      << testing::PrintToString(failed);
  EXPECT_EQ(failed.back(), InfoLine("iSerial : " + SerialOf(kFaulty) + " end"));
  for (std::size_t i = 0; i < kPrinters; ++i) {
    if (i == kFaulty) continue;
    ExpectedLog block;
    block.Updated(SerialOf(i), FreshAreas());
    EXPECT_THAT(blocks.lines[SerialOf(i)], ElementsAreArray(block.lines));
    ExpectUpdated(i);
  }
  const auto sleeps = fleetClock_.Sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), kResetWaitMs), 1);
  EXPECT_EQ(sleeps.back(), kResetWaitMs);
  EXPECT_EQ(watcher_.finalWaits, 1);
}

using qjemu::Step;
INSTANTIATE_TEST_SUITE_P(
    Steps, FleetFailureTest,
    testing::Values(
        FailingStep{"wake_up", At(Step::kWakeUp, qjemu::kAnyKind, 1), text::kCommandBeforeWakeup, text::kFailed},
        FailingStep{"enter_loader", At(Step::kEnterLoaderMode, qjemu::kAnyKind, 0), text::kCommandChangeMode,
                    text::kFailed},
        FailingStep{"version_before", At(Step::kVersionRequest, qjemu::kAnyKind, 0), text::kVersionCheckBefore,
                    text::kFailedVersionInformation},
        FailingStep{"prepare", At(Step::kPrepareImage, 0, 0), text::kCommandDownload, text::kFailed},
        FailingStep{"start", At(Step::kStartImage, 0, 0), text::kCommandDownload, text::kFailed},
        FailingStep{"data2", At(Step::kImageData, 1, 0), text::kTimeOutDownload, text::kFailedTimeOut},
        FailingStep{"version_after", At(Step::kVersionRequest, qjemu::kAnyKind, 1), text::kVersionAfter,
                    text::kFailed},
        FailingStep{"reset", At(Step::kResetLoaderMode, qjemu::kAnyKind, 0), text::kCommandReset, text::kFailed}),
    NameMember());

TEST_F(FleetRunTest, TheMainDialogsTextsEndAsTheLastPrinterToReportLeftThem) {
  // Printer 2 stays busy after its wake-up, so it reports after the others;
  // a corrupted byte makes its after-check report a checksum of its own.
  AddPrinters(3);
  qjemu::PrinterModel& late = fleet_.Printer(1);
  late.Change([](qjemu::Behaviour& b) {
    b.busyAfterWakeUpMs = 2000;
    b.faults.corruptions.push_back({0x0F0105, 0x01});
  });
  const AreaTexts lateBefore = AreasOf(late);

  EXPECT_EQ(RunFleet(), 2);

  EXPECT_EQ(watcher_.fields, lateBefore);
  EXPECT_EQ(watcher_.afterFields, AreasOf(late));
  EXPECT_NE(watcher_.afterFields, Carried());
  EXPECT_EQ(watcher_.shownBefore,
            (std::vector<std::string>{lateBefore.versions[0], lateBefore.checksums[1], AreasOf(late).checksums[2]}));
  // The others verified their own reports, whatever the form held by then.
  ExpectUpdated(0);
  ExpectUpdated(2);
  ASSERT_TRUE(PrinterBlocksAreContiguous(LogLines()));
}

// A USB library that does not say it serves printers side by side: the
// emulated bus behind another face.
class OneAtATimeLibrary final : public UsbLibrary {
 public:
  explicit OneAtATimeLibrary(UsbLibrary& inner) : inner_(inner) {}
  int UsbGetDeviceNum() override { return inner_.UsbGetDeviceNum(); }
  int UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) override {
    return inner_.UsbGetDeviceInfo(index, identification, deviceName);
  }
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override {
    return inner_.UsbOpenBulk3(pipeName, deviceName);
  }

 private:
  UsbLibrary& inner_;
};

TEST_F(FleetRunTest, ALibraryThatCannotServePrintersSideBySideGetsThemOneAtATime) {
  AddPrinters(3);
  fleet_.Printer(0).Change(
      [](qjemu::Behaviour& b) { b.faults.stall = At(qjemu::Step::kEnterLoaderMode, qjemu::kAnyKind, 0); });
  OneAtATimeLibrary library(fleet_);

  EXPECT_EQ(RunProgramOn(library, {"--parallel"}, nullptr, &fleetClock_), 2);

  EXPECT_EQ(watcher_.maxAtOnce, 1);
  // Still a fleet run: the first printer's failure stops nobody.
  ExpectUpdated(1);
  ExpectUpdated(2);
  ExpectHeadAndTail(3, false);
  ASSERT_TRUE(PrinterBlocksAreContiguous(LogLines()));
}

TEST_F(FleetRunTest, TheTerminalShowsALiveLineForEveryPrinterInProgress) {
  AddPrinters(3);
  TerminalProgress progress(TerminalStyle{true, false, "UTF-8"});
  observer_ = &progress;
  std::string frame;
  // Taken from printer 3's thread while it is sent its second image: by
  // then every printer has started, since time moved on since.
  AfterCommand(fleet_.Printer(2), "start image 't'", 1,
               [&] { frame = progress.TakeFrame(fleetClock_.TickCount(), 200); });

  EXPECT_EQ(RunFleet(), 0);

  for (const char* line : {"#1 QJ417-0001  sending images", "#2 QJ417-0002  sending images",
                           "#3 QJ417-0003  sending images"}) {
    EXPECT_THAT(frame, testing::HasSubstr(line));
  }
  EXPECT_THAT(frame, testing::HasSubstr("Loading DATA2(T)"));
}

TEST_F(FleetRunTest, WithAPrinterNumberOnlyThatPrinterIsUpdatedAsARunWithoutTheOptionWould) {
  const auto run = [&](std::vector<std::string> arguments) {
    VirtualClock clock(1000);
    qjemu::EmulatedUsbBus bus(clock);
    for (int i = 0; i < 3; ++i) bus.AddPrinter();
    std::filesystem::remove(logPath_);
    EXPECT_EQ(RunProgramOn(bus, std::move(arguments), nullptr, &clock), 0);
    EXPECT_EQ(AreasOf(bus.Printer(1)), Carried());
    EXPECT_EQ(AreasOf(bus.Printer(0)), FreshAreas());
    return std::make_pair(LogLines(), clock.Sleeps());
  };
  const auto plain = run({"2"});
  const auto parallel = run({"--parallel", "2"});
  EXPECT_THAT(parallel.first, ElementsAreArray(plain.first));
  EXPECT_EQ(Runs(parallel.second), Runs(plain.second));
}

TEST_F(FleetRunTest, DiscoveryStopsAsInARunWithoutTheOption) {
  AddPrinters(3);
  fleet_.Printer(2).Change([](qjemu::Behaviour& b) { b.firstBlock = qjemu::kPrinting; });

  EXPECT_EQ(RunFleet({"--parallel=2"}), 1);

  ExpectedLog log;
  log.Start().CarriedVersions().Line(ErrorLine(text::kUnderPrinting)).End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(fleet_.Printer(i).mode(), qjemu::Mode::kNormal);
  EXPECT_EQ(watcher_.maxAtOnce, 0);
}

}  // namespace fleet_run
}  // namespace
}  // namespace qj
