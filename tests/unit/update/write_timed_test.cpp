// One image written in 4096-byte blocks and a zero-padded tail under a time
// limit tested after each full block, over a scripted device whose writes
// take a chosen time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/unit/update/phase_fixture.h"
#include "tests/support/virtual_clock.h"
#include "update/image_transfer.h"

namespace qj::test {
namespace {

struct WriteCase {
  const char* name;
  std::uint32_t length;
  std::uint32_t writeDelayMs = 0;  // time each write takes
  std::optional<std::size_t> shortWriteAt = std::nullopt;  // the write, counted from 0, that moves only 40 bytes
  std::vector<std::size_t> sizes;  // the writes made
  int result;
  int outcome;
  std::uint32_t timeoutMs = 120000;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

const WriteCase kWriteCases[] = {
    {.name = "Empty", .length = 0, .sizes = {}, .result = 1, .outcome = kTransferOk},
    {.name = "WholeBlocksHaveNoTail", .length = 3 * 4096, .sizes = {4096, 4096, 4096}, .result = 1,
     .outcome = kTransferOk},
    {.name = "RestOf1GoesOutAs64", .length = 4096 + 1, .sizes = {4096, 64}, .result = 1, .outcome = kTransferOk},
    {.name = "RestOf63GoesOutAs64", .length = 63, .sizes = {64}, .result = 1, .outcome = kTransferOk},
    // A rest that is a multiple of 64 still gets 64 zero bytes more.
    {.name = "RestOf64GoesOutAs128", .length = 4096 + 64, .sizes = {4096, 128}, .result = 1, .outcome = kTransferOk},
    {.name = "RestOf4032GoesOutAsAFullBlock", .length = 4032, .sizes = {4096}, .result = 1, .outcome = kTransferOk},
    {.name = "RestOf4095GoesOutAsAFullBlock", .length = 2 * 4096 + 4095, .sizes = {4096, 4096, 4096}, .result = 1,
     .outcome = kTransferOk},
    // The limit is tested after each full block only: the block that passes
    // it has gone out, a block that reaches it exactly is not too late, and
    // the tail is never timed.
    {.name = "BlockThatPassesTheLimitIsWrittenFirst", .length = 3 * 4096 + 10, .writeDelayMs = 60001,
     .sizes = {4096, 4096}, .result = 0, .outcome = kTransferTimedOut},
    {.name = "ReachingTheLimitIsNotPassingIt", .length = 3 * 4096, .writeDelayMs = 40000, .sizes = {4096, 4096, 4096},
     .result = 1, .outcome = kTransferOk},
    {.name = "TailIsNotTimed", .length = 4096 + 10, .writeDelayMs = 100000, .sizes = {4096, 64}, .result = 1,
     .outcome = kTransferOk},
    {.name = "ShortImageIsNeverTimed", .length = 100, .writeDelayMs = 500000, .sizes = {128}, .result = 1,
     .outcome = kTransferOk},
    {.name = "ZeroLimitPassedByTheFirstBlockThatTakesTime", .length = 2 * 4096, .writeDelayMs = 1, .sizes = {4096},
     .result = 0, .outcome = kTransferTimedOut, .timeoutMs = 0},
    {.name = "ShortBlock", .length = 3 * 4096, .shortWriteAt = 1, .sizes = {4096, 4096}, .result = 0,
     .outcome = kTransferWriteFailed},
    {.name = "ShortTail", .length = 4096 + 100, .shortWriteAt = 1, .sizes = {4096, 128}, .result = 0,
     .outcome = kTransferWriteFailed},
    {.name = "ShortFirstBlock", .length = 4096 + 100, .shortWriteAt = 0, .sizes = {4096}, .result = 0,
     .outcome = kTransferWriteFailed},
};

class WriteTimedTest : public PhaseTest, public testing::WithParamInterface<WriteCase> {
 protected:
  // Bytes that are never zero, so the padding shows.
  static Bytes Pattern(std::uint32_t length) {
    Bytes data(length);
    for (std::uint32_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i % 251 + 1);
    return data;
  }
};

TEST_P(WriteTimedTest, WritesBlocksAndOnePaddedTail) {
  const WriteCase& c = GetParam();
  UseScriptedDevice();
  OpenPort();
  scripted_.writeDelayMs = c.writeDelayMs;
  if (c.shortWriteAt) scripted_.ShortWriteAfter(*c.shortWriteAt, 40);
  const Bytes data = Pattern(c.length);
  StartMeasuring();

  int outcome = -1;
  EXPECT_EQ(dialog_.WriteTimed(port_, data.data(), c.length, c.timeoutMs, nullptr, &outcome), c.result);

  EXPECT_EQ(outcome, c.outcome);
  std::vector<std::size_t> sizes;
  Bytes sent;
  for (const WriteRecord& w : usb_.writes) {
    sizes.push_back(w.bytes.size());
    sent.insert(sent.end(), w.bytes.begin(), w.bytes.end());
  }
  EXPECT_EQ(sizes, c.sizes);
  // What went out is the data from its start, then zeros only.
  const std::size_t common = std::min<std::size_t>(sent.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(common), sent.begin()));
  EXPECT_TRUE(std::all_of(sent.begin() + static_cast<std::ptrdiff_t>(common), sent.end(),
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(Elapsed(), static_cast<std::uint64_t>(c.writeDelayMs) * c.sizes.size());
  EXPECT_TRUE(Sleeps().empty());
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(port_.lastError(), c.outcome == kTransferWriteFailed ? 101 : 0);
  // Each write may take what is left of the limit when it starts, at least
  // 1 ms: the pipe's own bound for commands does not apply to image data.
  for (std::size_t i = 0; i < usb_.writes.size(); ++i) {
    const std::uint64_t elapsed = static_cast<std::uint64_t>(c.writeDelayMs) * i;
    const std::uint32_t left = elapsed < c.timeoutMs ? static_cast<std::uint32_t>(c.timeoutMs - elapsed) : 0;
    EXPECT_EQ(usb_.writes[i].boundMs, std::max<std::uint32_t>(left, 1)) << "write " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, WriteTimedTest, testing::ValuesIn(kWriteCases),
                         NameMember());

TEST_F(PhaseTest, WriteTimedWithoutAnOutcomeReportsThroughItsResult) {
  UseScriptedDevice();
  OpenPort();
  const Bytes data(2 * 4096 + 5, 0x77);
  const auto size = static_cast<std::uint32_t>(data.size());
  EXPECT_EQ(dialog_.WriteTimed(port_, data.data(), size, 120000, nullptr, nullptr), 1);
  scripted_.ShortWriteAfter(1, 40);
  EXPECT_EQ(dialog_.WriteTimed(port_, data.data(), size, 120000, nullptr, nullptr), 0);
  scripted_.writeDelayMs = 2;
  EXPECT_EQ(dialog_.WriteTimed(port_, data.data(), size, 1, nullptr, nullptr), 0);
}

// The bound belongs to the image: the commands before and after it keep the
// pipe's own bound.
TEST_F(PhaseTest, OnlyTheImagesWritesAreBoundedByItsLimit) {
  UseScriptedDevice();
  OpenPort();
  const Bytes data(4096 + 5, 0x77);
  ASSERT_TRUE(port_.CmdEnterLoaderMode());
  EXPECT_EQ(dialog_.WriteTimed(port_, data.data(), static_cast<std::uint32_t>(data.size()), 120000, nullptr, nullptr),
            1);
  ASSERT_TRUE(port_.CmdResetLoaderMode());
  std::vector<std::optional<std::uint32_t>> bounds;
  for (const WriteRecord& w : usb_.writes) bounds.push_back(w.boundMs);
  EXPECT_EQ(bounds, (std::vector<std::optional<std::uint32_t>>{std::nullopt, 120000u, 120000u, std::nullopt}));
}

TEST_F(PhaseTest, WriteTimedWithAClosedPortFailsAtTheFirstWrite) {
  const Bytes data(4096 + 5, 0x77);
  int outcome = -1;
  EXPECT_EQ(dialog_.WriteTimed(port_, data.data(), 4096 + 5, 120000, nullptr, &outcome), 0);
  EXPECT_EQ(outcome, kTransferWriteFailed);
  EXPECT_EQ(port_.lastError(), 1);
}

TEST_F(PhaseTest, WriteTimedMovesTheBarAfterEachBlockAndTheTail) {
  UseScriptedDevice();
  OpenPort();
  scripted_.writeDelayMs = 100;
  auto progress = OpenTransferDialog(1000);
  StartMeasuring();
  std::vector<int> bars;
  const Bytes data(5 * 4096 + 1, 0x11);
  // Each write sees the bar the previous block left.
  hooked_.onTick = [&] { bars.push_back(Bar(*progress)); };
  int outcome = -1;
  EXPECT_EQ(dialog_.WriteTimed(port_, data.data(), static_cast<std::uint32_t>(data.size()), 120000, progress.get(),
                               &outcome),
            1);
  EXPECT_EQ(Bar(*progress), 60);
  // Readings: the start, then per block the write's bound, the limit test
  // and the time base, then the tail's bound and the time base after it.
  EXPECT_EQ(bars, (std::vector<int>{0, 0, 0, 0, 10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40, 50, 50}));
}

// The limit is an unsigned difference of tick counts, so the counter's wrap
// at 2^32 during an image changes nothing.
TEST(WriteTimedAcrossTheWrap, TimeLimitCountsAcrossTheTickCountersWrap) {
  for (const auto& [blocks, result] : {std::pair{3u, 1}, std::pair{4u, 0}}) {
    VirtualClock clock(0xFFFFFFFFu - 60000u);
    ScriptedUsb usb(&clock);
    usb.devices.push_back(BuiltInPrinter());
    usb.writeDelayMs = 40000;  // the blocks end at -20,000, +20,000, +60,000, +100,000 ms around the wrap
    RunEnvironment environment{clock, usb, ""};
    std::int32_t runStatus = 0;
    UpdateDialog dialog(environment, runStatus);
    PrinterPort port(usb, clock);
    ASSERT_EQ(port.EnumeratePrinters(), 1);
    ASSERT_TRUE(port.OpenPrinter(0));
    const Bytes data(blocks * 4096, 0x42);
    int outcome = -1;
    EXPECT_EQ(dialog.WriteTimed(port, data.data(), static_cast<std::uint32_t>(data.size()), 120000, nullptr, &outcome),
              result)
        << blocks;
    EXPECT_EQ(outcome, result == 1 ? kTransferOk : kTransferTimedOut);
    EXPECT_EQ(usb.WriteCount(), blocks);
  }
}

}  // namespace
}  // namespace qj::test
