/*
 * Checks that the image generator turns a plan into exactly the bytes and figures the plan asks
 * for, or refuses it with a reason. The carried plans must reproduce the embedded images byte for
 * byte. The split of a length into records is tested on its own, since it decides which lengths
 * are possible at all. Small plans around a 0x1000-byte area then go through the whole generator,
 * and the result is read back with the tests' own parser, so an error in the generator cannot hide
 * itself.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "images/carried_images.h"
#include "tests/support/case_names.h"
#include "tests/unit/images/image_records.h"
#include "tools/image_gen/carried_plans.h"
#include "tools/image_gen/generate_image.h"

namespace qj::imagegen {

// A plan in test output and case names: its length and its seed.
inline void PrintTo(const ImagePlan& plan, std::ostream* os) {
  *os << plan.length << " bytes seed " << plan.seed;
}

namespace {

// The committed images are exactly what the generator writes, and the
// manifest figures are the plans'.
TEST(ImageGenerator, ReproducesTheCarriedImages) {
  // Plans and carried images are paired by position, so both lists must keep the same order.
  for (std::size_t i = 0; i < kImageCount; ++i) {
    const ImagePlan& plan = CarriedPlans()[i];
    const ImageSource& carried = CarriedImages()[i];
    const GeneratedImage image = GenerateImage(plan);
    ASSERT_EQ(image.error, "") << plan.label;
    // With both end iterators given, std::equal also fails on a different length and does not read
    // past the shorter range.
    EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), carried.data.begin(), carried.data.end()))
        << plan.label;
    EXPECT_EQ(ManifestLine(plan), std::string(carried.label) + "," + plan.fileName + "," +
                                      std::to_string(carried.kind) + "," + std::to_string(carried.data.size()) +
                                      "," + std::string(carried.expectedVersion) + "," +
                                      std::string(carried.expectedChecksum) + "," +
                                      std::to_string(carried.transferTime));
  }
}

// nullopt means that no split exists; an empty vector is a valid split without records, as for
// length 6.
struct CountsCase {
  std::uint32_t length;
  std::optional<std::vector<std::uint32_t>> counts;
};

void PrintTo(const CountsCase& c, std::ostream* os) { *os << c.length << " bytes"; }

class RecordCountsTest : public testing::TestWithParam<CountsCase> {};

TEST_P(RecordCountsTest, SplitsTheLengthIntoRecords) {
  const auto counts = RecordCounts(GetParam().length);
  ASSERT_EQ(counts.has_value(), GetParam().counts.has_value());
  if (!counts) return;
  EXPECT_EQ(*counts, *GetParam().counts);
  // The end record takes 6 bytes, and each data record takes 9 bytes besides its data.
  std::uint64_t bytes = 6;
  for (std::uint32_t count : *counts) bytes += 9 + count;
  EXPECT_EQ(bytes, GetParam().length);
}

using Counts = std::vector<std::uint32_t>;

// A record takes 10 to 25 bytes, so 15 fails: the 9 bytes left after the end record would hold no
// data. When full records leave 1 to 9 bytes over, one full record is joined with the rest and
// split into two. For 57, 51 = 25 + 26 and 26 = 13 + 13, which gives 16, 4, 4.
INSTANTIATE_TEST_SUITE_P(Lengths, RecordCountsTest,
                         testing::Values(CountsCase{5, std::nullopt}, CountsCase{6, Counts{}},
                                         CountsCase{7, std::nullopt}, CountsCase{15, std::nullopt},
                                         CountsCase{16, Counts{1}}, CountsCase{31, Counts{16}},
                                         CountsCase{32, Counts{4, 4}}, CountsCase{40, Counts{8, 8}},
                                         CountsCase{41, Counts{16, 1}}, CountsCase{56, Counts{16, 16}},
                                         CountsCase{57, Counts{16, 4, 4}}),
    qj::test::NumberAndPrint());

TEST(RecordCounts, CarriedLengths) {
  const auto one = RecordCounts(1015849);
  // 1015849 - 6 = 40633 * 25 + 18, and the last 18 bytes are a record with 9 data bytes.
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->size(), 40634u);
  EXPECT_EQ(one->back(), 9u);
  // The parentheses matter: this is 16384 elements of value 16, while braces would make a list of
  // two elements.
  EXPECT_EQ(RecordCounts(409606), Counts(16384, 16));
  EXPECT_EQ(RecordCounts(368406), Counts(14736, 16));
}

// The area of 0x1000 bytes holds 256 full records, which the lengths in the cases below are
// measured against.
ImagePlan SmallPlan(std::uint32_t length, std::uint16_t checksum, std::uint64_t seed) {
  return {"T", "t.bin", 1, 0x400000, 0x1000, "ABC123", "ABC123", checksum, length, 5, seed};
}

class OtherPlans : public testing::TestWithParam<ImagePlan> {};

// Any plan of the same form gives an image of its exact length that
// validates and meets the area checksum, checked with the tests' own reading.
TEST_P(OtherPlans, MeetTheirFigures) {
  const ImagePlan& plan = GetParam();
  const GeneratedImage image = GenerateImage(plan);
  ASSERT_EQ(image.error, "");
  EXPECT_EQ(image.bytes.size(), plan.length);
  const auto parsed = test::ParseImage(image.bytes);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->storedSum, parsed->computedSum);
  // The generator's own record list must agree with what was parsed; the equal size also keeps the
  // indexing below in range.
  ASSERT_EQ(parsed->records.size(), image.records.size());
  std::uint64_t next = plan.areaStart;
  for (std::size_t i = 0; i < image.records.size(); ++i) {
    EXPECT_EQ(parsed->records[i].address, image.records[i].address);
    EXPECT_EQ(parsed->records[i].data.size(), image.records[i].count);
    EXPECT_GE(image.records[i].address, next);
    // Added in 64 bits, so a record ending at the top of the 32-bit address range would not wrap
    // to 0.
    next = std::uint64_t{image.records[i].address} + image.records[i].count;
  }
  EXPECT_LE(next, std::uint64_t{plan.areaStart} + plan.areaSize);
  // Gaps stay 0xFF and count in the checksum, so the generator has to allow for them: each
  // untouched word adds 0xFFFF, which is -1 modulo 65536.
  std::vector<std::uint8_t> area(plan.areaSize, 0xFF);
  ASSERT_TRUE(test::WriteArea(*parsed, plan.areaStart, area));
  // Room for four digits and the terminator. The padding matters for small values: 0x0001 must
  // read 0001.
  char checksum[5];
  std::snprintf(checksum, sizeof checksum, "%04X", plan.areaChecksum);
  EXPECT_EQ(test::AreaChecksumText(area), checksum);
  EXPECT_EQ(std::string(area.begin() + kVersionOffset, area.begin() + kVersionOffset + 6), plan.imageVersion);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, OtherPlans,
    testing::Values(SmallPlan(6 + 25 * 100, 0x0000, 1),           // full records only, with a gap
                    SmallPlan(6 + 25 * 100 + 13, 0xFFFF, 2),      // one shorter record
                    SmallPlan(6 + 25 * 100 + 3, 0x1234, 3),       // two shorter records
                    SmallPlan(6 + 25 * 256, 0xBF3E, 4),           // the whole area
                    SmallPlan(6 + 25 * 255 + 16, 0x8000, 5),      // a shorter record and a small gap
                    SmallPlan(6 + 25 * 33, 0x0001, 6)),           // the shortest the version allows
    qj::test::NumberAndPrint());

// The length comes from the plan alone, so another seed changes the contents but not the size.
TEST(ImageGenerator, SameSeedSameBytesOtherSeedOtherBytes) {
  const auto a = GenerateImage(SmallPlan(2506, 0x2878, 7));
  const auto b = GenerateImage(SmallPlan(2506, 0x2878, 7));
  const auto c = GenerateImage(SmallPlan(2506, 0x2878, 8));
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_NE(a.bytes, c.bytes);
  EXPECT_EQ(a.bytes.size(), c.bytes.size());
}

struct BadPlan {
  const char* name;
  ImagePlan plan;
};

void PrintTo(const BadPlan& c, std::ostream* os) { *os << c.name; }

class ImpossiblePlans : public testing::TestWithParam<BadPlan> {};

TEST_P(ImpossiblePlans, AreRefusedWithAReason) {
  const GeneratedImage image = GenerateImage(GetParam().plan);
  EXPECT_NE(image.error, "");
  EXPECT_TRUE(image.bytes.empty());
}

// Works on its own copy, so a single field of a good plan can be spoiled inside the list of cases.
ImagePlan With(ImagePlan plan, void (*change)(ImagePlan&)) {
  change(plan);
  return plan;
}

// Several cases lie just past a limit. The first needs 256 * 16 + 1 = 4097 data bytes in an area
// of 4096, and 32 full records are refused where 33 are accepted above. 0x1008 is 8 more than a
// multiple of 16, and 0xFFFFF000 + 0x2000 ends beyond 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Plans, ImpossiblePlans,
    testing::Values(BadPlan{"TooLongForTheArea", SmallPlan(6 + 25 * 256 + 10, 0, 1)},
                    BadPlan{"NoRecordsMakeTheLength", SmallPlan(15, 0, 1)},
                    BadPlan{"TooShortForTheVersion", SmallPlan(6 + 25 * 32, 0, 1)},
                    BadPlan{"OddAreaStart", With(SmallPlan(2506, 0, 1), [](ImagePlan& p) { p.areaStart = 1; })},
                    BadPlan{"AreaNotWholeRecords", With(SmallPlan(2506, 0, 1), [](ImagePlan& p) { p.areaSize = 0x1008; })},
                    BadPlan{"AreaPastFourGiB", With(SmallPlan(2506, 0, 1), [](ImagePlan& p) { p.areaStart = 0xFFFFF000; p.areaSize = 0x2000; })},
                    BadPlan{"VersionNotSixCharacters", With(SmallPlan(2506, 0, 1), [](ImagePlan& p) { p.imageVersion = "B31"; })}),
    qj::test::NameMember());

}  // namespace
}  // namespace qj::imagegen
