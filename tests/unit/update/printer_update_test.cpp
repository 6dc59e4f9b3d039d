// One printer's update as an object of its own, with no run of the main
// dialog around it: what it tells its watch, what its report keeps, and what
// it leaves in what the run's printers share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/update/phase_fixture.h"
#include "update/printer_update.h"

namespace qj::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::Field;

// Every call of the update, with the number it came under.
class CallRecorder final : public RunObserver {
 public:
  void PrinterStarted(int printer, const std::string& serial) override {
    numbers.push_back(printer);
    started.push_back(serial);
  }
  void PhaseChanged(int printer, PrinterPhase phase) override {
    numbers.push_back(printer);
    phases.push_back(phase);
  }
  void ProgressChanged(int printer, const ProgressView& view) override {
    numbers.push_back(printer);
    views.push_back(view);
  }
  void ProgressClosed(int printer) override { numbers.push_back(printer); }
  void PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase /*failedIn*/) override {
    numbers.push_back(printer);
    outcomes.push_back(outcome);
  }
  void VersionsRead(int printer, VersionCheck check, const ReportedTexts& /*texts*/) override {
    numbers.push_back(printer);
    checks.push_back(check);
  }
  void MessageLogged(int printer, std::uint32_t id, char /*level*/) override {
    numbers.push_back(printer);
    messages.push_back(id);
  }

  std::vector<int> numbers;
  std::vector<std::string> started;
  std::vector<PrinterPhase> phases;
  std::vector<ProgressView> views;
  std::vector<PrinterOutcome> outcomes;
  std::vector<VersionCheck> checks;
  std::vector<std::uint32_t> messages;
};

class PrinterUpdateTest : public PhaseTest {
 protected:
  StopRequests stop_;
  CriticalWindows windows_;
  CallRecorder recorder_;
  PrinterRun run_{.clock = hooked_,
                  .usb = usb_,
                  .stop = stop_,
                  .windows = windows_,
                  .observer = recorder_,
                  .imageSet = dialog_.imageSet,
                  .expected = dialog_.expected,
                  .modulePath = modulePath_};
};

// The second of two printers, updated under its number: every call its
// update makes carries that number, the phases come in their order, and its
// report holds both checks in the order the run's checks read them.
TEST_F(PrinterUpdateTest, TheUpdateOfOnePrinterTellsItsWatchEverythingUnderItsNumber) {
  WriteSettings("LoaderTimer=1\n");
  bus_.AddPrinter();
  qjemu::PrinterModel& second = bus_.AddPrinter();
  ASSERT_EQ(port_.EnumeratePrinters(), 2);
  run_.unstarted.Choose({1, 2});
  // A check read earlier in the run comes before this printer's.
  run_.checksRead = 5;

  PrinterUpdate update(run_, port_, 1, "SERIAL-2", PrinterWatch{&recorder_, 2});
  const PrinterReport report = update.Run();

  EXPECT_EQ(report.outcome, PrinterOutcome::kUpdated);
  EXPECT_TRUE(report.started);
  ASSERT_TRUE(report.before && report.after);
  EXPECT_EQ(report.before->order, 6u);
  EXPECT_EQ(report.after->order, 7u);
  for (std::size_t i = 0; i < PrinterUpdate::kImages; ++i) {
    EXPECT_EQ(report.after->texts.versions[i], dialog_.expected[i].version);
    EXPECT_EQ(report.after->texts.checksums[i], dialog_.expected[i].checksum);
  }
  EXPECT_EQ(second.mode(), qjemu::Mode::kNormal);
  EXPECT_EQ(second.ProtocolViolations(), 0u);

  EXPECT_THAT(recorder_.numbers, Each(2));
  EXPECT_THAT(recorder_.started, ElementsAre("SERIAL-2"));
  EXPECT_THAT(recorder_.phases,
              ElementsAre(PrinterPhase::kWakingUp, PrinterPhase::kEnteringLoaderMode, PrinterPhase::kCheckingVersions,
                          PrinterPhase::kSendingImages, PrinterPhase::kVerifying, PrinterPhase::kLeavingLoaderMode));
  EXPECT_THAT(recorder_.checks, ElementsAre(VersionCheck::kBefore, VersionCheck::kAfter));
  EXPECT_THAT(recorder_.outcomes, ElementsAre(PrinterOutcome::kUpdated));
  ASSERT_GE(recorder_.messages.size(), 2u);
  EXPECT_EQ(recorder_.messages[0], kMsgStartDownload);
  EXPECT_EQ(recorder_.messages[1], kMsgChangeLoaderMode);
  // The dialogs of all three phases with a bar were seen, the transfer's at
  // its end.
  EXPECT_THAT(recorder_.views, testing::Contains(Field(&ProgressView::caption, "Initializing...")));
  EXPECT_THAT(recorder_.views, testing::Contains(Field(&ProgressView::caption, "Version Check...")));
  ASSERT_FALSE(recorder_.views.empty());
  EXPECT_EQ(recorder_.views.back().caption, "Upgrade");
  EXPECT_EQ(recorder_.views.back().position, 100);

  // The printer began, and its window closed when its update ended.
  EXPECT_THAT(run_.unstarted.TakeForInterruptedLine(), testing::Optional(std::vector<int>{1}));
  EXPECT_FALSE(windows_.AnyOpen());
}

// Without a watch the update tells nobody, yet runs and reports the same.
TEST_F(PrinterUpdateTest, AnUpdateWithoutAWatchTellsNobody) {
  WriteSettings("LoaderTimer=1\n");
  bus_.AddPrinter();
  ASSERT_EQ(port_.EnumeratePrinters(), 1);

  const PrinterReport report = PrinterUpdate(run_, port_, 0, "S", PrinterWatch{}).Run();

  EXPECT_EQ(report.outcome, PrinterOutcome::kUpdated);
  EXPECT_TRUE(recorder_.numbers.empty());
}

// A request to stop before the command into loader mode: nothing changed,
// the printer counts as not started again.
TEST_F(PrinterUpdateTest, AStopBeforeTheWindowLeavesThePrinterNotStarted) {
  bus_.AddPrinter();
  ASSERT_EQ(port_.EnumeratePrinters(), 1);
  run_.unstarted.Choose({1});
  stop_.Request(kSessionEnd);

  const PrinterReport report = PrinterUpdate(run_, port_, 0, "S", PrinterWatch{&recorder_, 1}).Run();

  EXPECT_EQ(report.outcome, PrinterOutcome::kNotStarted);
  EXPECT_FALSE(report.started);
  EXPECT_FALSE(report.before);
  EXPECT_THAT(recorder_.outcomes, ElementsAre(PrinterOutcome::kNotStarted));
  EXPECT_THAT(run_.unstarted.TakeForInterruptedLine(), testing::Optional(std::vector<int>{1}));
  // The line is said once.
  EXPECT_EQ(run_.unstarted.TakeForInterruptedLine(), std::nullopt);
}

}  // namespace
}  // namespace qj::test
