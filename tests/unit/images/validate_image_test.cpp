/*
 * Pins down which byte streams the image validator accepts, with 1 for valid and 0 for invalid. A
 * valid stream is a run of records, each with a marker, a four-byte address, a four-byte count and
 * that many data bytes, closed by an end record that stores a sum. The sum covers address, count
 * and data bytes but not the markers, and wraps at 32 bits. Hand-made cases come first, then
 * prefixes, data lengths and wrapping sums, and last a comparison with a separate parser on
 * randomly damaged streams.
 */
#include "images/validate_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/unit/images/image_records.h"
#include "tests/unit/images/image_stream.h"

namespace qj {
namespace {

using test::Filled;
using test::ImageStream;

int Validate(const std::vector<std::uint8_t>& bytes) {
  return ValidateImage(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

struct ValidateCase {
  std::string name;
  std::vector<std::uint8_t> bytes;
  int expected;
};

void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

// The last byte is no valid marker, which the case with a count one too short relies on: the
// validator then meets 0xFF where the next record should begin.
const std::vector<std::uint8_t> kData16 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Cut removes bytes from the end: a record with 16 data bytes is 25 long, so Cut(16 + 6) leaves
// the marker and two address bytes. The argument of End is added to the right sum modulo 2^32, so
// 0xFFFFFFFF makes it one too low. The count 0xFFFFFFFF guards the bounds check: 9 head bytes plus
// that count would wrap to 8 in 32 bits and seem to fit.
std::vector<ValidateCase> Cases() {
  // Has no end record yet. Each case that uses it works on a copy, because the builder's calls
  // extend the stream they are made on.
  const ImageStream two = ImageStream().Record(0x020000, kData16).Record(0x020010, {1, 2, 3});
  return {
      {"Empty", {}, 0},
      {"OnlyEndRecordWithSumZero", ImageStream().End().bytes(), 1},
      {"OnlyEndRecordWithSumOne", ImageStream().EndWithSum(1).bytes(), 0},
      {"OneRecord", ImageStream().Record(0x020000, kData16).End().bytes(), 1},
      {"TwoRecords", ImageStream(two).End().bytes(), 1},
      {"OneDataByte", ImageStream().Record(0, {0x7F}).End().bytes(), 1},
      {"MarkerBytesInsideData", ImageStream().Record(0x0F0000, {'S', 0, 0, 0, 0, 'E', 'P'}).End().bytes(), 1},
      {"ByteAfterE", ImageStream(two).End().Bytes({0x00}).bytes(), 0},
      {"EAfterE", ImageStream(two).End().Bytes({'E'}).bytes(), 0},
      {"RecordAfterEndRecord", ImageStream(two).End().Record(0x030000, {1}).End().bytes(), 0},
      {"MissingE", ImageStream(two).End().Cut(1).bytes(), 0},
      {"OtherByteInPlaceOfE", ImageStream(two).End().Cut(1).Bytes({'F'}).bytes(), 0},
      {"MissingEndRecord", two.bytes(), 0},
      {"ZeroCount", ImageStream().RecordWithCount(0x020000, 0, {}).End().bytes(), 0},
      {"ZeroCountBetweenRecords", ImageStream(two).RecordWithCount(0x020020, 0, {}).End().bytes(), 0},
      {"CountRunsPastTheEnd", ImageStream().RecordWithCount(0x020000, 17, kData16).End().bytes(), 0},
      {"CountLargerThanTheBuffer", ImageStream().RecordWithCount(0, 0xFFFFFFFF, kData16).End().bytes(), 0},
      {"CountOneShortLeavesADataByteAsMarker", ImageStream().RecordWithCount(0, 15, kData16).End().bytes(), 0},
      {"EndsAfterP", ImageStream(two).Bytes({'P'}).bytes(), 0},
      {"EndsInsideAddress", ImageStream().Record(0x020000, kData16).Cut(16 + 6).bytes(), 0},
      {"EndsInsideCount", ImageStream().Record(0x020000, kData16).Cut(16 + 2).bytes(), 0},
      {"EndsBeforeData", ImageStream().Record(0x020000, kData16).Cut(16).bytes(), 0},
      {"EndsInsideData", ImageStream().Record(0x020000, kData16).Cut(5).bytes(), 0},
      {"EndsAfterS", ImageStream(two).End().Cut(5).bytes(), 0},
      {"EndsInsideStoredSum", ImageStream(two).End().Cut(3).bytes(), 0},
      {"SumOneTooHigh", ImageStream(two).End(1).bytes(), 0},
      {"SumOneTooLow", ImageStream(two).End(0xFFFFFFFF).bytes(), 0},
      {"SumOffInTheHighByte", ImageStream(two).End(0x01000000).bytes(), 0},
      {"SumOfAllHeadBytes", ImageStream().Record(0xFFFFFFFF, Filled(255, 0xFF)).End().bytes(), 1},
      {"UnknownFirstMarker", ImageStream().Bytes({'Q'}).End().bytes(), 0},
      {"LowerCaseP", ImageStream().Bytes({'p', 0, 0, 0, 0, 0, 0, 0, 1, 9}).End().bytes(), 0},
      {"EInPlaceOfS", ImageStream().Bytes({'E', 0, 0, 0, 0, 'E'}).bytes(), 0},
      {"UnknownMarkerBetweenRecords", ImageStream(two).Bytes({0x00}).End().bytes(), 0},
      {"LoneE", ImageStream().Bytes({'E'}).bytes(), 0},
      {"LoneS", ImageStream().Bytes({'S'}).bytes(), 0},
  };
}

class ValidateImageCases : public testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateImageCases, GivesTheExpectedVerdict) {
  EXPECT_EQ(Validate(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, ValidateImageCases, testing::ValuesIn(Cases()),
                         qj::test::NameMember());

TEST(ValidateImage, NullBufferIsInvalidWhateverTheLength) {
  EXPECT_EQ(ValidateImage(nullptr, 0), 0);
  EXPECT_EQ(ValidateImage(nullptr, 6), 0);
  // A validator that trusted the length before looking at the pointer would start reading here.
  EXPECT_EQ(ValidateImage(nullptr, 0xFFFFFFFF), 0);
}

// Only the given length counts: a valid image followed by more bytes in
// memory is valid, and a valid image seen one byte short is not.
TEST(ValidateImage, LooksOnlyAtTheGivenLength) {
  std::vector<std::uint8_t> bytes = ImageStream().Record(0x100, kData16).End().bytes();
  // Taken before the extra byte is added, so it stays the length of the valid image.
  const auto length = static_cast<std::uint32_t>(bytes.size());
  bytes.push_back(0x00);
  EXPECT_EQ(ValidateImage(bytes.data(), length), 1);
  EXPECT_EQ(ValidateImage(bytes.data(), length + 1), 0);
  EXPECT_EQ(ValidateImage(bytes.data(), length - 1), 0);
}

// Every proper prefix of a valid image ends somewhere inside a record.
TEST(ValidateImage, EveryProperPrefixIsInvalid) {
  const std::vector<std::uint8_t> bytes =
      ImageStream().Record(0x020000, kData16).Record(0x020010, Filled(33, 0xA5)).Record(7, {1}).End().bytes();
  // If the whole stream were invalid, the loop below would pass without proving anything.
  ASSERT_EQ(Validate(bytes), 1);
  // Runs from the empty prefix to the one that lacks just the closing E. Cuts that fall exactly
  // between two records are among them and fail for want of an end record.
  for (std::uint32_t length = 0; length < bytes.size(); ++length) {
    // A copy of exactly that length, so a read beyond it would be caught by
    // the address sanitizer.
    const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + length);
    EXPECT_EQ(Validate(prefix), 0) << "prefix of " << length << " bytes";
  }
}

// Data counts around the validator's eight-byte steps, with the largest byte
// values, so that partial steps and lane overflows would show.
TEST(ValidateImage, SumsEveryDataLength) {
  for (std::uint32_t count : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 4095u, 4096u, 100000u}) {
    for (std::uint8_t value : {std::uint8_t{0xFF}, std::uint8_t{0x80}, std::uint8_t{0x01}}) {
      // The count serves as the address as well, which is why its four bytes enter the expected
      // sum twice. For 9 bytes of 0xFF that is 2 * 9 + 9 * 255 = 2313.
      const ImageStream good = ImageStream().Record(count, Filled(count, value)).End();
      EXPECT_EQ(Validate(good.bytes()), 1) << count << " bytes of " << int{value};
      EXPECT_EQ(good.sum(), 2 * (count >> 24 & 0xFF) + 2 * (count >> 16 & 0xFF) + 2 * (count >> 8 & 0xFF) +
                                2 * (count & 0xFF) + count * value);
      // The same stream with a sum one too high must fail, or a validator that ignored the sum
      // would pass this test.
      EXPECT_EQ(Validate(ImageStream().Record(count, Filled(count, value)).End(1).bytes()), 0) << count;
    }
  }
}

// A running sum past 2^32 wraps, and the stored sum is compared as the
// wrapped unsigned 32-bit number.
TEST(ValidateImage, SumWrapsModulo2To32) {
  constexpr std::uint32_t kCount = 0x01020304;  // 16,909,060 bytes of 0xFF
  const ImageStream stream = ImageStream().Record(0xFFFFFFFF, Filled(kCount, 0xFF));
  // Four address bytes of 0xFF, the count bytes 1 to 4, then the data: 1020 + 10 + 4,311,810,300 =
  // 4,311,811,330. Less 2^32 this leaves 16,844,034 as the sum to store.
  const std::uint64_t fullSum = 4 * 0xFFull + 1 + 2 + 3 + 4 + std::uint64_t{kCount} * 0xFF;
  ASSERT_GT(fullSum, 0xFFFFFFFFull);
  ASSERT_EQ(stream.sum(), static_cast<std::uint32_t>(fullSum));
  EXPECT_EQ(Validate(ImageStream(stream).EndWithSum(static_cast<std::uint32_t>(fullSum)).bytes()), 1);
  EXPECT_EQ(Validate(ImageStream(stream).EndWithSum(static_cast<std::uint32_t>(fullSum) + 1).bytes()), 0);
  // A sum that stopped at the largest 32-bit value instead of wrapping would match this one.
  EXPECT_EQ(Validate(ImageStream(stream).EndWithSum(0xFFFFFFFF).bytes()), 0);
}

// The running sum passes 2^32 between records while no record's own sum
// does, so the wrap has to happen in the running sum itself: a sum kept
// wider than 32 bits fails here.
TEST(ValidateImage, RunningSumWrapsAcrossRecordBoundaries) {
  // One record's data adds 1,604,321,280 to the sum, so two records stay below 2^32 and the third
  // passes it.
  constexpr std::uint32_t kCount = 0x00600000;  // 6,291,456 bytes of 0xFF a record
  const auto byteSum = [](std::uint32_t value) {
    return (value >> 24 & 0xFF) + (value >> 16 & 0xFF) + (value >> 8 & 0xFF) + (value & 0xFF);
  };
  ImageStream stream;
  std::uint64_t fullSum = 0;
  for (std::uint32_t record = 0; record < 3; ++record) {
    // The records lie end to end, at 0, 0x00600000 and 0x00C00000, so their address bytes add 0,
    // 96 and 192.
    const std::uint32_t address = record * kCount;
    stream.Record(address, Filled(kCount, 0xFF));
    const std::uint64_t recordSum = byteSum(address) + byteSum(kCount) + std::uint64_t{kCount} * 0xFF;
    // Holds the premise of the test: if one record passed 2^32 by itself, a wrap inside a record
    // would be enough to pass.
    ASSERT_LT(recordSum, 0x100000000ull);
    fullSum += recordSum;
  }
  ASSERT_GT(fullSum, 0xFFFFFFFFull);
  ASSERT_EQ(stream.sum(), static_cast<std::uint32_t>(fullSum));
  EXPECT_EQ(Validate(ImageStream(stream).EndWithSum(static_cast<std::uint32_t>(fullSum)).bytes()), 1);
  EXPECT_EQ(Validate(ImageStream(stream).EndWithSum(static_cast<std::uint32_t>(fullSum) - 1).bytes()), 0);
}

// A plain reference reading of the format, to compare against on many
// damaged streams.
int ReferenceVerdict(const std::vector<std::uint8_t>& bytes) {
  const auto parsed = test::ParseImage(bytes);
  // A stream that cannot be parsed has no sums to compare, so the parse result is tested before it
  // is used.
  return parsed && parsed->storedSum == parsed->computedSum ? 1 : 0;
}

TEST(ValidateImage, AgreesWithAReferenceReadingOnDamagedStreams) {
  // The last record's data are the three marker letters, so a damaged count can make the reading
  // resume on a byte that looks like a real marker.
  const std::vector<std::uint8_t> good = ImageStream()
                                             .Record(0x020000, kData16)
                                             .Record(0x020010, Filled(40, 0x5A))
                                             .Record(0x020038, {'P', 'S', 'E'})
                                             .End()
                                             .bytes();
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a round number
  // in a failure message leads to the same damage on every run.
  std::mt19937 random(417);
  int valid = 0;
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::uint8_t> bytes = good;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // The remainder keeps the position inside the stream and needs a stream that is not empty.
      const std::size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
        // The cast wraps 0xFF to 0x00.
        case 1: bytes[at] = static_cast<std::uint8_t>(bytes[at] + 1); break;
        case 2: bytes.resize(at); break;
        default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random()));
      }
      // A cut at position 0 leaves nothing, and another edit would then divide by zero.
      if (bytes.empty()) break;
    }
    const int expected = ReferenceVerdict(bytes);
    valid += expected;
    // Stops at the first disagreement, since the bytes of that round are what has to be looked at.
    ASSERT_EQ(Validate(bytes), expected) << "round " << round;
  }
  // Damage that keeps the image valid must be rare but possible (a byte
  // raised in one place and lowered in another would do it).
  EXPECT_LT(valid, 500);
}

}  // namespace
}  // namespace qj
