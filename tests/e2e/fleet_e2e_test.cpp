// The built dlqj417 with --parallel against emulated printers through the
// real libusb stack: the printers are updated side by side, each printer's
// lines stand together in the log, and a printer that fails leaves the
// others updated.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/log_blocks.h"

namespace qj::test {
namespace {
// The test files of this executable may be compiled together: these names
// stay in a namespace of their own.
namespace fleet_e2e {

using testing::ElementsAreArray;

class FleetEndToEndTest : public EndToEndFixture {
 protected:
  // The log's head and tail, and the blocks by serial; the check of the
  // blocks' order and contiguity on the stamped lines.
  PrinterBlocks CheckedBlocks(std::size_t printers, bool success) {
    const std::vector<std::string> lines = LogLines();
    const std::vector<std::string> serials = ListedSerials(lines);
    EXPECT_EQ(serials.size(), printers);
    ExpectAroundTheBlocks(lines, serials, success);
    EXPECT_TRUE(PrinterBlocksAreContiguous(StampedLogLines()));
    PrinterBlocks blocks;
    EXPECT_TRUE(PrinterBlocksAreContiguous(lines, &blocks));
    EXPECT_EQ(blocks.serials.size(), printers);
    return blocks;
  }
};

TEST_F(FleetEndToEndTest, ThreePrintersAreUpdatedSideBySide) {
  ASSERT_EQ(RunUnderEmulator({"--printers=3"}, {program_, "--parallel"}), 0);

  PrinterBlocks blocks = CheckedBlocks(3, true);
  for (const std::string& serial : blocks.serials) {
    ExpectedLog block;
    block.Updated(serial, kFresh);
    EXPECT_THAT(blocks.lines[serial], ElementsAreArray(block.lines));
  }
  for (const char* printer : {"printer1", "printer2", "printer3"}) ExpectUpdated(printer);
  EXPECT_EQ(state_["run.exit"], "0");
  EXPECT_EQ(state_["run.timed-out"], "no");
}

// A fleet of 32 on one bus, read and updated side by side: the log is line
// for line the run's order, up to the times: the start, the carried
// versions, the count, the 32 serials in enumeration order, then every
// printer's whole block (in the order they ended), then the end.
TEST_F(FleetEndToEndTest, ThirtyTwoPrintersLeaveTheLogOfTheRunsOrder) {
  constexpr std::size_t kPrinters = 32;
  ASSERT_EQ(RunUnderEmulator({"--printers=" + std::to_string(kPrinters)}, {program_, "--parallel"}), 0);

  const std::vector<std::string> lines = LogLines();
  std::vector<std::string> serials;
  for (std::size_t i = 1; i <= kPrinters; ++i) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "QJ417-%04zu", i);
    serials.push_back(serial);
  }
  EXPECT_THAT(ListedSerials(lines), ElementsAreArray(serials));
  PrinterBlocks blocks = CheckedBlocks(kPrinters, true);
  for (const std::string& serial : serials) {
    ExpectedLog block;
    block.Updated(serial, kFresh);
    EXPECT_THAT(blocks.lines[serial], ElementsAreArray(block.lines)) << serial;
  }
  for (std::size_t i = 1; i <= kPrinters; ++i) ExpectUpdated("printer" + std::to_string(i));
  EXPECT_EQ(state_["run.exit"], "0");
}

TEST_F(FleetEndToEndTest, APrinterThatLeavesTheBusMidTransferLeavesTheOtherThreeUpdated) {
  ASSERT_EQ(RunUnderEmulator({"--printer", "--printer", "--disconnect=data:t@5000", "--printer", "--printer"},
                             {program_, "--parallel=4"}),
            2);

  PrinterBlocks blocks = CheckedBlocks(4, false);
  const std::vector<std::string>& failed = blocks.lines["QJ417-0002"];
  const auto failure = FailureLines(text::kCommandDownload, text::kFailed);
  EXPECT_NE(std::search(failed.begin(), failed.end(), failure.begin(), failure.end()), failed.end())
      << testing::PrintToString(failed);
  for (const std::string& serial : blocks.serials) {
    if (serial == "QJ417-0002") continue;
    ExpectedLog block;
    block.Updated(serial, kFresh);
    EXPECT_THAT(blocks.lines[serial], ElementsAreArray(block.lines));
  }
  for (const char* printer : {"printer1", "printer3", "printer4"}) ExpectUpdated(printer);
  EXPECT_NE(AreasIn("printer2"), Carried());
  EXPECT_EQ(state_["run.exit"], "2");
}

}  // namespace fleet_e2e
}  // namespace
}  // namespace qj::test
