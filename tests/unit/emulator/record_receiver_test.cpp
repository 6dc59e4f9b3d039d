/*
 * Checks how a RecordReceiver turns a byte stream into writes to a memory area and a final
 * outcome. Cases() builds streams with ImageStream, damages some of them, and pairs each with the
 * outcome, record count and area bytes it must leave. The parameterized test feeds each stream in
 * several piece sizes to a fresh receiver, so the parsing state has to carry over from one Feed
 * call to the next. The remaining tests cover bytes that arrive after the end or after a failure,
 * and the sum on a stream spelled out by hand.
 */
#include "emulator/record_receiver.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/emulator/emulator_test_support.h"

namespace qjemu {
namespace {

using test::Bytes;
using test::ImageStream;

constexpr std::uint32_t kStart = 0x1000;
constexpr std::uint32_t kSize = 64;

struct StreamCase {
  std::string name;
  Bytes stream;
  ImageOutcome outcome;
  std::uint32_t records;
  Bytes area;  // the area afterwards; the receiver itself never erases
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// The parentheses ask for 64 copies of 0xFF; braces would make a two-byte list of 64 and 255.
const Bytes kErasedArea(kSize, 0xFF);

Bytes Without(Bytes bytes, std::size_t tailBytes) {
  bytes.resize(bytes.size() - tailBytes);
  return bytes;
}

Bytes WithByte(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

std::vector<StreamCase> Cases() {
  // A record is 'P', a 4-byte address, a 4-byte count and the data, so the first takes bytes 0 to
  // 11 and the second 12 to 24; 'S', the sum and 'E' bring the stream to 31 bytes. The second
  // record fills offsets 60 to 63 and so ends exactly with the area.
  const ImageStream two = ImageStream().Data(kStart, {1, 2, 3}).Data(kStart + 60, {4, 5, 6, 7});
  const Bytes good = two.Build();
  Bytes first = kErasedArea;  // the first record of `two`
  first[0] = 1, first[1] = 2, first[2] = 3;
  Bytes part = first;  // and the first two data bytes of the second
  part[60] = 4, part[61] = 5;
  Bytes both = part;
  both[62] = 6, both[63] = 7;
  // Data is written as it arrives, so a bad sum still leaves both records in the area. Cutting 16
  // of the 31 bytes stops two address bytes into the second head; cutting 8 stops two data bytes
  // in, with that record not yet counted. In 32 bits 0xFFFFFFF0 + 0x1010 wraps to 0x1000 and
  // 0x1000 + 0xFFFFFFFF to 0x0FFF, so comparing only the wrapped end with the area's end would
  // accept both.
  return {
      {"EndRecordOnly", ImageStream().Build(), ImageOutcome::kAccepted, 0, kErasedArea},
      {"TwoRecords", good, ImageOutcome::kAccepted, 2, both},
      {"SumOffByOne", two.BuildWithSum(two.Sum() + 1), ImageOutcome::kBadSum, 2, both},
      {"SumOffByHighBit", two.BuildWithSum(two.Sum() ^ 0x80000000u), ImageOutcome::kBadSum, 2, both},
      {"MarkerNeitherPNorS", WithByte(good, 0, 'Q'), ImageOutcome::kBadMarker, 0, kErasedArea},
      {"LowerCaseMarker", WithByte(good, 12, 'p'), ImageOutcome::kBadMarker, 1, first},
      {"NoEAfterTheSum", WithByte(good, good.size() - 1, 'F'), ImageOutcome::kBadEnd, 2, both},
      {"ZeroCount", ImageStream().Data(kStart, {}).Build(), ImageOutcome::kZeroCount, 0, kErasedArea},
      {"BelowTheArea", ImageStream().Data(kStart - 1, {9}).Build(), ImageOutcome::kOutsideArea, 0, kErasedArea},
      {"PastTheAreaEnd", ImageStream().Data(kStart + 62, {1, 2, 3}).Build(), ImageOutcome::kOutsideArea, 0, kErasedArea},
      {"AddressPlusCountWrapsAround",
       Bytes{'P', 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x00, 0x10, 0x10}, ImageOutcome::kOutsideArea, 0, kErasedArea},
      {"HugeCount", Bytes{'P', 0x00, 0x00, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, ImageOutcome::kOutsideArea, 0, kErasedArea},
      {"EndsInsideTheHead", Without(good, 16), ImageOutcome::kReceiving, 1, first},
      {"EndsInsideTheData", Without(good, 8), ImageOutcome::kReceiving, 1, part},
      {"EndsBeforeTheE", Without(good, 1), ImageOutcome::kReceiving, 2, both},
      {"Empty", Bytes{}, ImageOutcome::kReceiving, 0, kErasedArea},
  };
}

// The stream fed in pieces of every size gives the same result as in one.
class RecordStreamTest : public testing::TestWithParam<std::tuple<StreamCase, std::size_t>> {};

TEST_P(RecordStreamTest, OutcomeAndMemory) {
  const auto& [c, piece] = GetParam();
  Bytes area(kSize, 0xFF);
  RecordReceiver receiver(area, kStart);
  for (std::size_t at = 0; at < c.stream.size(); at += piece) {
    const std::size_t n = std::min(piece, c.stream.size() - at);
    receiver.Feed(std::span<const std::uint8_t>(c.stream).subspan(at, n));
  }
  EXPECT_EQ(receiver.outcome(), c.outcome) << DescribeOutcome(receiver.outcome());
  EXPECT_EQ(receiver.recordsWritten(), c.records);
  EXPECT_EQ(area, c.area);
}

INSTANTIATE_TEST_SUITE_P(Streams, RecordStreamTest,
                         testing::Combine(testing::ValuesIn(Cases()), testing::Values(1, 3, 7, 4096)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_In" + std::to_string(std::get<1>(info.param));
                         });

TEST(RecordReceiver, ZeroPaddingAfterTheEndIsTakenSilently) {
  Bytes area(kSize, 0xFF);
  RecordReceiver receiver(area, kStart);
  Bytes stream = ImageStream().Data(kStart, {7}).Build();
  stream.resize(stream.size() + 50, 0);
  receiver.Feed(stream);
  receiver.Feed(Bytes(64, 0));
  EXPECT_EQ(receiver.outcome(), ImageOutcome::kAccepted);
  EXPECT_EQ(receiver.strayAfterEnd(), 0u);
  // Only the 'P' and the 1 count as stray, and the 'P' does not open a new record.
  receiver.Feed(Bytes{0, 'P', 1, 0});
  EXPECT_EQ(receiver.strayAfterEnd(), 2u);
  EXPECT_EQ(area[0], 7);
  EXPECT_EQ(receiver.recordsWritten(), 1u);
}

TEST(RecordReceiver, BytesAfterAFailureAreIgnored) {
  Bytes area(kSize, 0xFF);
  RecordReceiver receiver(area, kStart);
  // The first failure is final: the valid image that follows neither changes the outcome nor
  // reaches the area.
  receiver.Feed(Bytes{'X'});
  receiver.Feed(ImageStream().Data(kStart, {1, 2}).Build());
  EXPECT_EQ(receiver.outcome(), ImageOutcome::kBadMarker);
  EXPECT_EQ(receiver.strayAfterEnd(), 0u);
  EXPECT_EQ(area, Bytes(kSize, 0xFF));
}

TEST(RecordReceiver, SumCoversAddressCountAndDataButNoMarker) {
  // One record at 0x00001000 with count 2 and data 0x10 0x20:
  // 0x00 + 0x00 + 0x10 + 0x00 + 0x00 + 0x00 + 0x00 + 0x02 + 0x10 + 0x20 = 0x42.
  Bytes area(kSize, 0xFF);
  RecordReceiver receiver(area, kStart);
  // Were the marker 'P' (0x50) summed too, the result would be 0x92 and the outcome kBadSum.
  receiver.Feed(Bytes{'P', 0, 0, 0x10, 0, 0, 0, 0, 2, 0x10, 0x20, 'S', 0, 0, 0, 0x42, 'E'});
  EXPECT_EQ(receiver.outcome(), ImageOutcome::kAccepted);
}

}  // namespace
}  // namespace qjemu
