// A run as its observer sees it: the printers, their phases and outcomes,
// and the progress dialogs' state, while the run itself (its log, its waits,
// its commands) stays what it is without an observer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/scenario/scenario_support.h"
#include "ui/terminal_progress.h"

namespace qj {
namespace {

using qjemu::Step;
using testing::ElementsAre;
using testing::ElementsAreArray;
using namespace test;

// The words returned here are part of the step lines the tests compare, so a changed word needs
// the same change in the expected lists.
const char* PhaseName(PrinterPhase phase) {
  switch (phase) {
    case PrinterPhase::kOpening: return "opening";
    case PrinterPhase::kWakingUp: return "waking";
    case PrinterPhase::kEnteringLoaderMode: return "loader";
    case PrinterPhase::kCheckingVersions: return "versions";
    case PrinterPhase::kSendingImages: return "sending";
    case PrinterPhase::kVerifying: return "verifying";
    case PrinterPhase::kLeavingLoaderMode: return "leaving";
  }
  // Reached when the value matches none of the cases above; the switch has no default, so a
  // compiler can warn about an enumerator without a case.
  return "?";
}

// Writes down what it is told: the run's steps as lines, the dialogs'
// states apart, since they come by the thousand.
class RecordingObserver final : public RunObserver {
 public:
  void FindingPrinters() override { steps.push_back("finding"); }
  void PrinterStarted(int printer, const std::string& serial) override {
    steps.push_back("start " + std::to_string(printer) + " " + serial);
  }
  void PhaseChanged(int printer, PrinterPhase phase) override {
    steps.push_back("phase " + std::to_string(printer) + " " + PhaseName(phase));
  }
  // Both lists grow together, so printers[i] is the printer that views[i] belongs to. Nothing goes
  // into steps, which keeps the step lists short enough to compare whole.
  void ProgressChanged(int printer, const ProgressView& view) override {
    views.push_back(view);
    printers.push_back(printer);
  }
  void ProgressClosed(int printer) override { steps.push_back("closed " + std::to_string(printer)); }
  // The phase is written for a failure alone and ignored otherwise: "end 1 updated", but "end 1
  // failed in sending".
  void PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase failedIn) override {
    const char* how = outcome == PrinterOutcome::kUpdated         ? "updated"
                      : outcome == PrinterOutcome::kAlreadyNewest ? "newest"
                                                                  : "failed";
    std::string line = "end " + std::to_string(printer) + " " + how;
    if (outcome == PrinterOutcome::kFailed) line += std::string(" in ") + PhaseName(failedIn);
    steps.push_back(line);
  }
  void FinalWait(std::uint32_t ms) override { steps.push_back("final wait " + std::to_string(ms)); }

  // The captions in the order the dialogs showed them, each once in a row.
  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (const ProgressView& view : views) {
      // Compares with the last caption kept, not with all of them: A, A, B, A gives A, B, A, so a
      // dialog that came back would show up in the result.
      if (captions.empty() || captions.back() != view.caption) captions.push_back(view.caption);
    }
    return captions;
  }

  std::vector<std::string> steps;
  std::vector<ProgressView> views;
  std::vector<int> printers;
};

class ObservedRunTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    // Set before a test calls RunProgram. The fixture holds a plain pointer, so the observer has
    // to outlive the run, which it does as a member.
    observer_ = &observer;
  }
  void TearDown() override { DrainMessages(); }

  RecordingObserver observer;
};

TEST_F(ObservedRunTest, ASuccessfulRunShowsEveryPhaseAndEachDialogsState) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  const AreaTexts before = AreasOf(printer);

  EXPECT_EQ(RunProgram(), 0);

  // Three dialogs close, one for each caption expected below. The third closes after the "leaving"
  // phase, so it stays open through sending, verifying and leaving loader mode.
  EXPECT_THAT(observer.steps,
              ElementsAre("finding", "start 1 QJ417-0001", "phase 1 waking", "phase 1 loader", "closed 1",
                          "phase 1 versions", "closed 1", "phase 1 sending", "phase 1 verifying", "phase 1 leaving",
                          "closed 1", "end 1 updated", "final wait 10000"));
  EXPECT_THAT(observer.Captions(), ElementsAre("Initializing...", "Version Check...", "Upgrade"));
  EXPECT_THAT(observer.printers, testing::Each(1));
  // In the middle of DATA2(T), the transfer's dialog holds its status and a
  // percentage that agrees with its bar.
  int midData2 = 0;
  for (const ProgressView& view : observer.views) {
    // rfind with start position 0 can match at the very beginning only, which makes it a prefix
    // test. Positions outside 1 to 99 are skipped, leaving the updates inside the transfer.
    if (view.status.rfind("Loading DATA2(T)...", 0) != 0 || view.position < 1 || view.position > 99) continue;
    ++midData2;
    EXPECT_EQ(view.percent, std::to_string(view.position) + "%");
  }
  // Without this count the loop would also pass if no view had matched.
  EXPECT_GT(midData2, 10);
  EXPECT_EQ(observer.views.back().percent, "100%");

  // The same run as without an observer.
  EXPECT_THAT(LogLines(), ElementsAreArray(OneSuccessfulRunLog(before).lines));
  const ExpectedWaits waits = ExpectedWaits().StatusReply().Update().ResetWait();
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(waits.sleeps));
  EXPECT_THAT(CommandNames(printer), ElementsAreArray(ExpectedCommands().DiscoveredAndUpdated().names));
}

TEST_F(ObservedRunTest, APrinterWithTheNewestDataIsShownAsSuch) {
  qjemu::PrinterConfig config;
  // With these versions there is nothing to transfer: the expected steps have no "sending" or
  // "verifying" and two closes instead of three.
  config.initialVersions = {"316F83", "318D81", "317B31"};  // the carried versions
  bus_.AddPrinter(config);
  WriteSettings("ResetTimer=0\n");

  EXPECT_EQ(RunProgram(), 0);

  // With ResetTimer=0 the final wait is still reported, with 0 ms.
  EXPECT_THAT(observer.steps, ElementsAre("finding", "start 1 QJ417-0001", "phase 1 waking", "phase 1 loader",
                                          "closed 1", "phase 1 versions", "closed 1", "phase 1 leaving",
                                          "end 1 newest", "final wait 0"));
}

TEST_F(ObservedRunTest, SeveralPrintersAreShownOneAfterTheOtherUnderTheirNumbers) {
  bus_.AddPrinter();
  bus_.AddPrinter();
  WriteSettings("ResetTimer=0\n");

  // The argument picks the second of the two printers. It is reported as number 2, its place on
  // the bus, although it is the first one updated.
  EXPECT_EQ(RunProgram({"2"}), 0);

  EXPECT_EQ(observer.steps.front(), "finding");
  EXPECT_EQ(observer.steps[1], "start 2 QJ417-0002");
  // The last step is the final wait, so the printer's end is the one before it.
  EXPECT_EQ(observer.steps[observer.steps.size() - 2], "end 2 updated");
  EXPECT_THAT(observer.printers, testing::Each(2));
}

// Discovery is shown as such; a run that stops there shows no printer.
TEST_F(ObservedRunTest, ARunThatStopsWhileFindingThePrintersShowsNoPrinter) {
  bus_.AddPrinter().Change([](qjemu::Behaviour& b) { b.firstBlock = qjemu::kPrinting; });
  // Exit code 1 stands for a run that stopped in discovery, while a failed printer gives 2 in the
  // tests below. Not even a final wait is reported here.
  EXPECT_EQ(RunProgram(), 1);
  EXPECT_THAT(observer.steps, ElementsAre("finding"));
  EXPECT_TRUE(observer.views.empty());
}

struct FailureCase {
  // Also becomes the suffix of the test's name, so it must be unique and made of letters and
  // digits.
  const char* name;
  std::function<void(qjemu::Behaviour&)> fault;
  // The whole expected step line, as PrinterEnded writes it.
  const char* end;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ObservedFailureTest : public ObservedRunTest, public testing::WithParamInterface<FailureCase> {};

// Loader mode is left after a failure too; the printer's outcome names the
// phase that failed first.
TEST_P(ObservedFailureTest, TheOutcomeNamesThePhaseThatFailedFirst) {
  bus_.AddPrinter().Change(GetParam().fault);
  WriteSettings("ResetTimer=0\n");

  EXPECT_EQ(RunProgram(), 2);

  // Stops the test before the subtraction below could wrap around on a list with fewer than two
  // steps.
  ASSERT_GE(observer.steps.size(), 2u);
  EXPECT_EQ(observer.steps[observer.steps.size() - 2], GetParam().end);
}

// The fault strikes after skip matching occurrences have passed: skip 0 hits the first, skip 1 the
// second.
qjemu::Trigger At(Step step, std::uint32_t skip = 0, int kind = qjemu::kAnyKind) {
  return qjemu::Trigger{step, kind, skip, 0};
}

// WakeUp skips one status request because discovery sends the first; failing that one would end
// the run before any printer started. Verify likewise lets the version check's request pass and
// fails the one after the transfer.
INSTANTIATE_TEST_SUITE_P(
    Faults, ObservedFailureTest,
    testing::Values(
        FailureCase{"WakeUp", [](qjemu::Behaviour& b) { b.faults.noReply = At(Step::kStatusRequest, 1); },
                    "end 1 failed in waking"},
        FailureCase{"SwitchIntoLoaderMode", [](qjemu::Behaviour& b) { b.faults.stall = At(Step::kEnterLoaderMode); },
                    "end 1 failed in loader"},
        FailureCase{"VersionCheck", [](qjemu::Behaviour& b) { b.faults.noReply = At(Step::kVersionRequest); },
                    "end 1 failed in versions"},
        FailureCase{"Transfer", [](qjemu::Behaviour& b) { b.faults.stall = At(Step::kImageData, 0, 1); },
                    "end 1 failed in sending"},
        FailureCase{"Verify", [](qjemu::Behaviour& b) { b.faults.noReply = At(Step::kVersionRequest, 1); },
                    "end 1 failed in verifying"},
        FailureCase{"LeaveLoaderMode", [](qjemu::Behaviour& b) { b.faults.stall = At(Step::kResetLoaderMode); },
                    "end 1 failed in leaving"},
        FailureCase{"VersionCheckThenLeaving",
                    [](qjemu::Behaviour& b) {
                      // Two faults in one run: the version request fails first and leaving loader
                      // mode then stalls as well, yet the outcome must still name "versions".
                      b.faults.noReply = At(Step::kVersionRequest);
                      b.faults.stall = At(Step::kResetLoaderMode);
                    },
                    "end 1 failed in versions"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// How long is left, as the terminal's line says it, through a whole run of
// the real stack in virtual time, over a link of 60 kB/s (slower than the
// images' shares of the time base assume): once DATA1 has gone out, the
// estimate is off by no more than the USB exchanges around the waits, and
// the figure never drops.
TEST_F(ObservedRunTest, TheTimeLeftIsRightOnceAnImageWasMeasured) {
  WriteSettings("LoaderTimer=3\nResetTimer=0\n");
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  printer.Change([](qjemu::Behaviour& b) { b.faults.linkBytesPerSecond = 60'000; });
  TerminalProgress progress(TerminalStyle{true, false, "UTF-8"}, CarriedUpdateTimings(3000),
                            [this] { return clock_.TickCount(); });
  struct Sample {
    std::uint32_t tick;
    TerminalProgress::Estimate estimate;
  };
  // Takes the estimate whenever a dialog moves (every 50 or 100 ms of a
  // wait), and the tick at which the printer's update ended.
  struct Sampler final : RunObserver {
    Sampler(TerminalProgress& p, VirtualClock& c) : progress(p), clock(c) {}
    void ProgressChanged(int printer, const ProgressView&) override {
      if (const auto e = progress.EstimateOf(printer, clock.TickCount())) samples.push_back({clock.TickCount(), *e});
    }
    void PrinterEnded(int, PrinterOutcome, PrinterPhase) override { end = clock.TickCount(); }
    TerminalProgress& progress;
    VirtualClock& clock;
    std::vector<Sample> samples;
    std::optional<std::uint32_t> end;
  } sampler(progress, clock_);
  RunObservers both({&progress, &sampler});
  observer_ = &both;
  std::optional<std::uint32_t> data1Measured;
  AfterCommand(printer, "start image 't'", 1, [&] { data1Measured = clock_.TickCount(); });
  const std::uint32_t start = clock_.TickCount();

  EXPECT_EQ(RunProgram(), 0);

  ASSERT_TRUE(sampler.end.has_value());
  ASSERT_TRUE(data1Measured.has_value());
  ASSERT_GT(sampler.samples.size(), 500u);
  const std::uint32_t whole = *sampler.end - start;
  int last = 0;
  std::vector<long> errorAt(4, 0);
  for (const Sample& sample : sampler.samples) {
    const long actual = static_cast<long>(*sampler.end - sample.tick);
    const long error = static_cast<long>(sample.estimate.remainingMs) - actual;
    EXPECT_GE(sample.estimate.percent, last) << "at " << sample.tick - start << " ms";
    last = sample.estimate.percent;
    if (sample.tick >= *data1Measured) {
      EXPECT_LE(std::labs(error), 600) << "at " << sample.tick - start << " ms";
    }
    for (std::size_t q = 1; q <= 3; ++q) {
      if (sample.tick - start <= whole * q / 4) errorAt[q] = error;
    }
  }
  EXPECT_EQ(last, 99);
  RecordProperty("whole_ms", std::to_string(whole));
  for (std::size_t q = 1; q <= 3; ++q) RecordProperty("error_ms_at_" + std::to_string(25 * q), std::to_string(errorAt[q]));
  std::printf("whole update %u ms; estimate minus actual at 25%%: %ld ms, 50%%: %ld ms, 75%%: %ld ms\n", whole,
              errorAt[1], errorAt[2], errorAt[3]);
}

}  // namespace
}  // namespace qj
