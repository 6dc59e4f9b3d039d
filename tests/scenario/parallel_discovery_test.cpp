// Discovery side by side (--parallel), whole runs in virtual time: the
// printers' status polls overlap, and the log is line for line that of a
// normal run over the same printers, the first failure in enumeration order
// included and nothing after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/scenario/scenario_support.h"
#include "tests/support/threaded_virtual_clock.h"
#include "tests/support/virtual_clock.h"
#include "update/update_dialog.h"

namespace qj {
namespace {
// The test files of this executable are compiled together: these names stay
// in a namespace of their own.
namespace parallel_discovery {

using testing::ElementsAreArray;
using namespace test;

// The clock's time when discovery judged each printer (SerialRead), on the
// run's thread.
class DiscoveryTimes final : public RunObserver {
 public:
  explicit DiscoveryTimes(std::function<std::uint64_t()> now) : now_(std::move(now)) {}
  void SerialRead(int, const std::string& serial, bool passed) override {
    std::lock_guard<std::mutex> hold(lock_);
    at.push_back(now_());
    serials.push_back(serial);
    passes.push_back(passed);
  }
  std::vector<std::uint64_t> at;
  std::vector<std::string> serials;
  std::vector<bool> passes;

 private:
  std::function<std::uint64_t()> now_;
  std::mutex lock_;
};

using PrinterSetup = std::function<void(qjemu::PrinterModel&, std::size_t)>;

class ParallelDiscoveryTest : public ScenarioFixture {
 protected:
  struct Outcome {
    int exitCode = -1;
    std::vector<std::string> log;
    std::vector<std::uint64_t> judgedAt;
    std::vector<std::string> serials;
  };

  // One run over printers set up alike, each on a bus and clock of its own.
  Outcome Run(std::size_t printers, const PrinterSetup& setup, std::vector<std::string> arguments) {
    ThreadedVirtualClock clock(1000);
    qjemu::EmulatedUsbBus bus(clock);
    for (std::size_t i = 0; i < printers; ++i) setup(bus.AddPrinter(), i);
    DiscoveryTimes times([&clock] { return clock.Elapsed(); });
    observer_ = &times;
    Outcome outcome;
    outcome.exitCode = RunProgramOn(bus, std::move(arguments), nullptr, &clock);
    observer_ = nullptr;
    outcome.log = LogLines();
    outcome.judgedAt = times.at;
    outcome.serials = times.serials;
    std::filesystem::remove(logPath_);
    return outcome;
  }
};

// The lines of the log up to the last serial line of discovery.
std::vector<std::string> DiscoveryPart(const std::vector<std::string>& log, std::size_t printers) {
  const std::string last = "Printer" + std::to_string(printers) + " iSerial : ";
  const auto end = std::find_if(log.begin(), log.end(),
                                [&](const std::string& line) { return line.find(last) != std::string::npos; });
  return {log.begin(), end == log.end() ? end : end + 1};
}

TEST_F(ParallelDiscoveryTest, ThePrintersPollsOverlapAndTheLogIsThatOfANormalRun) {
  constexpr std::size_t kPrinters = 6;
  // Busy for different times after the wake-up: each needs a poll of its own
  // length.
  const PrinterSetup busy = [](qjemu::PrinterModel& printer, std::size_t i) {
    printer.Change([i](qjemu::Behaviour& b) { b.busyAfterWakeUpMs = static_cast<std::uint32_t>(700 * i); });
  };
  WriteSettings("ResetTimer=0\n");

  const Outcome normal = Run(kPrinters, busy, {});
  const Outcome fleet = Run(kPrinters, busy, {"--parallel"});

  ASSERT_EQ(normal.exitCode, 0);
  ASSERT_EQ(fleet.exitCode, 0);
  ASSERT_EQ(normal.judgedAt.size(), kPrinters);
  ASSERT_EQ(fleet.judgedAt.size(), kPrinters);
  // One after the other, each printer's reading takes its own poll.
  std::vector<std::uint64_t> readings;
  std::uint64_t before = 0;
  for (const std::uint64_t at : normal.judgedAt) {
    readings.push_back(at - before);
    before = at;
  }
  const std::uint64_t longest = *std::max_element(readings.begin(), readings.end());
  ASSERT_GT(normal.judgedAt.back(), longest) << "the polls must differ for the overlap to show";
  // Side by side, every reading is done once the longest is.
  EXPECT_EQ(fleet.judgedAt.front(), longest);
  EXPECT_EQ(fleet.judgedAt.back(), longest);
  // The serials in enumeration order, and the same discovery lines.
  EXPECT_THAT(fleet.serials, ElementsAreArray(Serials(kPrinters)));
  EXPECT_THAT(DiscoveryPart(fleet.log, kPrinters), ElementsAreArray(DiscoveryPart(normal.log, kPrinters)));
  EXPECT_EQ(DiscoveryPart(fleet.log, kPrinters).size(), 5u + 1 + kPrinters) << testing::PrintToString(fleet.log);
}

// Discovery that fails at a printer: the run with --parallel has read the
// printers after it too, but logs exactly what the normal run logs: the
// first failure in enumeration order, nothing of the later ones.
struct FailingDiscovery {
  const char* name;
  PrinterSetup setup;
};

void PrintTo(const FailingDiscovery& c, std::ostream* os) { *os << c.name; }

class FailingDiscoveryTest : public ParallelDiscoveryTest, public testing::WithParamInterface<FailingDiscovery> {};

TEST_P(FailingDiscoveryTest, LogsWhatANormalRunLogs) {
  constexpr std::size_t kPrinters = 4;
  WriteSettings("ResetTimer=0\n");

  const Outcome normal = Run(kPrinters, GetParam().setup, {});
  const Outcome fleet = Run(kPrinters, GetParam().setup, {"--parallel"});

  EXPECT_EQ(normal.exitCode, 1);
  EXPECT_EQ(fleet.exitCode, 1);
  EXPECT_THAT(fleet.log, ElementsAreArray(normal.log));
  EXPECT_THAT(fleet.serials, ElementsAreArray(normal.serials));
  EXPECT_NE(std::find_if(normal.log.begin(), normal.log.end(),
                         [](const std::string& line) { return line.find("[E]") != std::string::npos; }),
            normal.log.end())
      << "the case must fail in discovery";
}

void Printing(qjemu::PrinterModel& p) { p.Change([](qjemu::Behaviour& b) { b.firstBlock = qjemu::kPrinting; }); }
void InError(qjemu::PrinterModel& p) {
  p.Change([](qjemu::Behaviour& b) { b.secondBlock = qjemu::ErrorStatus(0x05); });
}
void NoReply(qjemu::PrinterModel& p) {
  p.Change([](qjemu::Behaviour& b) { b.faults.noReply = qjemu::Trigger{qjemu::Step::kStatusRequest}; });
}
void BusyForever(qjemu::PrinterModel& p) { p.Change([](qjemu::Behaviour& b) { b.faults.busyForever = true; }); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingDiscoveryTest,
    testing::Values(
        FailingDiscovery{"SecondPrintingThirdInError",
                         [](qjemu::PrinterModel& p, std::size_t i) {
                           if (i == 1) Printing(p);
                           if (i == 2) InError(p);
                         }},
        FailingDiscovery{"FirstInErrorTheOthersPrinting",
                         [](qjemu::PrinterModel& p, std::size_t i) {
                           if (i == 0) InError(p);
                           if (i > 0) Printing(p);
                         }},
        // The later failure ends sooner than the earlier one's bound.
        FailingDiscovery{"ThirdBusyForeverFourthNoReply",
                         [](qjemu::PrinterModel& p, std::size_t i) {
                           if (i == 2) BusyForever(p);
                           if (i == 3) NoReply(p);
                         }},
        FailingDiscovery{"LastGivesNoReply",
                         [](qjemu::PrinterModel& p, std::size_t i) {
                           if (i == 3) NoReply(p);
                         }}),
    [](const testing::TestParamInfo<FailingDiscovery>& info) { return std::string(info.param.name); });

}  // namespace parallel_discovery
}  // namespace
}  // namespace qj
