// The carried images as the printer will see them, checked with the tests'
// own reading of the format: records in ascending order inside the image's
// memory area, almost all of 16 data bytes, the version text 0x100 bytes into
// the area, and the area checksum that the image set expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "images/carried_images.h"
#include "tests/unit/images/image_records.h"

namespace qj {
namespace {

struct Area {
  std::uint32_t start;
  std::uint32_t size;
  const char* versionInImage;
  const char* checksum;
  std::size_t records;
  std::size_t shortRecords;
};

constexpr Area kAreas[kImageCount] = {
    {0x020000, 655360, "316F83", "2878", 40634, 1},
    {0x0F0000, 262144, "318D81", "BF3E", 16384, 0},
    {0x170000, 262144, "317B31", "5EBC", 14736, 0},
};

class CarriedContent : public testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    const auto parsed = test::ParseImage(source_.data);
    ASSERT_TRUE(parsed.has_value());
    image_ = *parsed;
    ASSERT_TRUE(test::WriteArea(image_, area_.start, memory_));
  }
  const ImageSource& source_ = CarriedImages()[GetParam()];
  const Area& area_ = kAreas[GetParam()];
  test::ParsedImage image_;
  std::vector<std::uint8_t> memory_ = std::vector<std::uint8_t>(area_.size, 0xFF);
};

TEST_P(CarriedContent, EndRecordHoldsTheSumOfTheRecords) { EXPECT_EQ(image_.storedSum, image_.computedSum); }

TEST_P(CarriedContent, RecordsAscendWithoutOverlapInsideTheArea) {
  std::uint64_t next = area_.start;
  for (const auto& record : image_.records) {
    ASSERT_GE(record.address, next) << std::hex << record.address;
    next = std::uint64_t{record.address} + record.data.size();
  }
  EXPECT_LE(next, std::uint64_t{area_.start} + area_.size);
}

TEST_P(CarriedContent, AlmostAllRecordsHoldSixteenBytes) {
  EXPECT_EQ(image_.records.size(), area_.records);
  const auto shorter = std::count_if(image_.records.begin(), image_.records.end(),
                                     [](const test::ParsedRecord& r) { return r.data.size() != 16; });
  EXPECT_EQ(static_cast<std::size_t>(shorter), area_.shortRecords);
}

TEST_P(CarriedContent, VersionTextStandsAtTheFixedPlace) {
  EXPECT_EQ(std::string(memory_.begin() + 0x100, memory_.begin() + 0x106), area_.versionInImage);
  // The printer reports the last three characters of the DATA3(F) text.
  const std::string expected = source_.expectedVersion.size() == 3 ? std::string(area_.versionInImage).substr(3)
                                                                   : std::string(area_.versionInImage);
  EXPECT_EQ(source_.expectedVersion, expected);
}

TEST_P(CarriedContent, AreaChecksumIsTheExpectedOne) {
  EXPECT_EQ(test::AreaChecksumText(memory_), area_.checksum);
  EXPECT_EQ(source_.expectedChecksum, area_.checksum);
}

// Data that looks like firmware: all byte values occur, and no long runs of
// one value inside the records.
TEST_P(CarriedContent, DataIsVariedNotFiller) {
  std::array<std::size_t, 256> histogram{};
  std::size_t total = 0;
  for (const auto& record : image_.records) {
    for (std::uint8_t b : record.data) ++histogram[b];
    total += record.data.size();
  }
  const auto [least, most] = std::minmax_element(histogram.begin(), histogram.end());
  EXPECT_GT(*least, total / 512);
  EXPECT_LT(*most, total / 128);
}

INSTANTIATE_TEST_SUITE_P(EachImage, CarriedContent, testing::Values(0u, 1u, 2u));

TEST(CarriedContent, DataTwoFillsItsWholeArea) {
  const auto parsed = test::ParseImage(CarriedImages()[1].data);
  ASSERT_TRUE(parsed.has_value());
  std::uint64_t covered = 0;
  for (const auto& record : parsed->records) covered += record.data.size();
  EXPECT_EQ(covered, kAreas[1].size);
}

}  // namespace
}  // namespace qj
