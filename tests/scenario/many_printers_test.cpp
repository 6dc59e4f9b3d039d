// Many printers in one run, and many runs in one process: every printer is
// updated in the time the mandated waits add up to, and repeated runs leave
// no open files or heap behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/scenario/scenario_support.h"
#include "tests/support/system.h"

namespace qj {
namespace {

using testing::ElementsAreArray;
using namespace test;

constexpr std::size_t kManyPrinters = 50;

class ManyPrintersTest : public ScenarioFixture {
 protected:
  void TearDown() override { DrainMessages(); }

  // One run on a fresh bus of three printers, the second failing as the
  // round asks so that the failure paths are repeated too; its exit code.
  int RunRound(int round) {
    qjemu::EmulatedUsbBus bus(clock_);
    for (int i = 0; i < 3; ++i) bus.AddPrinter();
    if (round % 3 == 1) {
      bus.Printer(1).Change(
          [](qjemu::Behaviour& b) { b.faults.stall = qjemu::Trigger{qjemu::Step::kImageData, 1, 0, 0}; });
    } else if (round % 3 == 2) {
      DisconnectAt(bus.Printer(1), qjemu::Step::kImageData, 0, 0, 300000);
    }
    std::filesystem::remove(logPath_);
    return RunProgramOn(bus);
  }
};

TEST_F(ManyPrintersTest, FiftyPrintersAreAllUpdatedInTheSumOfTheMandatedWaits) {
  for (std::size_t i = 0; i < kManyPrinters; ++i) bus_.AddPrinter();
  const AreaTexts old = FreshAreas();

  EXPECT_EQ(RunProgram(), 0);

  ExpectedLog log;
  log.Start().CarriedVersions().Discovered(Serials(kManyPrinters));
  ExpectedWaits waits;
  for (std::size_t i = 0; i < kManyPrinters; ++i) waits.StatusReply();
  for (std::size_t i = 0; i < kManyPrinters; ++i) {
    log.Updated(SerialOf(i), old);
    waits.Update();
  }
  log.Success().End();
  waits.ResetWait();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(waits.sleeps));
  // 50 discovery replies of 50 ms, 50 updates of 43,250 ms, the reset wait.
  EXPECT_EQ(clock_.Elapsed(), 50u * 50 + 50u * 43250 + 10000);
  EXPECT_EQ(clock_.Elapsed(), waits.Total());

  for (std::size_t i = 0; i < kManyPrinters; ++i) {
    SCOPED_TRACE("printer " + std::to_string(i + 1));
    const qjemu::PrinterModel& printer = bus_.Printer(i);
    EXPECT_EQ(AreasOf(printer), Carried());
    EXPECT_EQ(printer.mode(), qjemu::Mode::kNormal);
    EXPECT_EQ(printer.ProtocolViolations(), 0u);
    EXPECT_THAT(CommandNames(printer), ElementsAreArray(ExpectedCommands().DiscoveredAndUpdated().names));
    EXPECT_EQ(bus_.OpenPipes(bus_.PrinterName(i)), 0);
  }
}

TEST_F(ManyPrintersTest, RepeatedRunsLeaveNoFileDescriptorsOrHeapBehind) {
  const int expected[3] = {0, 2, 2};
  // The first rounds warm up whatever is allocated once and kept.
  for (int round = 0; round < 3; ++round) ASSERT_EQ(RunRound(round), expected[round]);
  const std::size_t handles = test::OpenHandleCount();
  const std::size_t heap = test::HeapInUse();

  for (int round = 0; round < 12; ++round) EXPECT_EQ(RunRound(round), expected[round % 3]);

  EXPECT_EQ(test::OpenHandleCount(), handles);
  // A generous bound: far below one image buffer (at least 368 KB) lost per
  // run, far above the noise of the allocator's own bookkeeping.
  EXPECT_LT(test::HeapInUse(), heap + 512 * 1024);
  // The last round's log is a whole run of its own.
  const auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), InfoLine(">>> start [dlqj417]"));
  EXPECT_EQ(lines.back(), InfoLine("end [dlqj417] <<<"));
}

}  // namespace
}  // namespace qj
