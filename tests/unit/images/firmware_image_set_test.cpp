/*
 * Checks that a set of firmware images is loaded as a whole or not at all, and that every block it
 * takes is given back. Parameterised tests compare each carried image with a table of figures,
 * first as pieces of the embedded data and then as a loaded buffer. Other tests hand the set a
 * counting allocator and follow loading, release and destruction through the lengths requested and
 * the blocks still held. Made-up images stand in where a test needs a wrong end sum or other
 * figures. An allocator must outlive its set, whose destructor may still free blocks.
 */
#include "images/firmware_image_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "images/validate_image.h"
#include "tests/unit/images/image_stream.h"

namespace qj {
namespace {

// A heap that can refuse its n-th allocation and keeps account of what is
// still held.
class TestMemory final : public ImageMemory {
 public:
  // Requests are counted from 1, so the default of 0 refuses none.
  explicit TestMemory(int failAt = 0) : failAt_(failAt) {}

  std::uint8_t* Allocate(std::uint32_t length) override {
    // Recorded before the refusal, so asked() includes the failing request and shows how far a
    // load got.
    asked_.push_back(length);
    if (static_cast<int>(asked_.size()) == failAt_) return nullptr;
    auto* block = new std::uint8_t[length];
    held_[block] = length;
    return block;
  }
  void Free(std::uint8_t* block) override {
    // erase returns 0 for a block that is unknown or already freed. The fatal assertion then
    // leaves the function before delete[], so a double free becomes a test failure instead of heap
    // corruption.
    ASSERT_EQ(held_.erase(block), 1u) << "freed a block that is not held";
    delete[] block;
  }

  const std::vector<std::uint32_t>& asked() const { return asked_; }
  std::size_t held() const { return held_.size(); }

 private:
  int failAt_;
  std::vector<std::uint32_t> asked_;
  std::map<std::uint8_t*, std::uint32_t> held_;
};

void ExpectEmpty(const FirmwareImageSet& set) {
  for (const FirmwareImage& image : set.images()) {
    EXPECT_EQ(image.buffer(), nullptr) << image.label();
    EXPECT_EQ(image.length(), 0u) << image.label();
  }
}

struct CarriedFigures {
  const char* label;
  std::uint16_t kind;
  std::size_t pieces;
  std::uint32_t length;
  std::uint32_t lastPiece;
  const char* version;
  const char* checksum;
  std::uint32_t transferTime;
};

// Each length is the full pieces plus lastPiece: for DATA1(M), 6 * 147456 + 131113 = 1015849 bytes
// in 7 pieces.
constexpr CarriedFigures kCarried[] = {
    {"DATA1(M)", 0, 7, 1015849, 131113, "316F83", "2878", 190},
    {"DATA2(T)", 1, 3, 409606, 114694, "318D81", "BF3E", 140},
    {"DATA3(F)", 3, 3, 368406, 73494, "B31", "5EBC", 142},
};

class CarriedImageTest : public testing::TestWithParam<std::size_t> {
 protected:
  const CarriedFigures& want() const { return kCarried[GetParam()]; }
  FirmwareImageSet set_;
  // Refers into set_, which must therefore be declared first. After a load the same reference
  // shows the new buffer and length.
  const FirmwareImage& image_ = set_.image(GetParam());
};

TEST_P(CarriedImageTest, HasTheFiguresOfItsPlaceInTheSet) {
  EXPECT_EQ(image_.label(), want().label);
  EXPECT_EQ(image_.kind(), want().kind);
  EXPECT_EQ(image_.totalLength(), want().length);
  EXPECT_EQ(image_.expectedVersion(), want().version);
  EXPECT_EQ(image_.expectedChecksum(), want().checksum);
  EXPECT_EQ(image_.transferTime(), want().transferTime);
}

TEST_P(CarriedImageTest, PiecesAreFullBlocksAndTheRest) {
  const auto& pieces = image_.pieces();
  // Fatal, because front() and back() below need at least one piece.
  ASSERT_EQ(pieces.size(), want().pieces);
  const std::uint8_t* next = pieces.front().data();
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].size(), FirmwareImage::kPieceSize) << "piece " << i;
  }
  EXPECT_EQ(pieces.back().size(), want().lastPiece);
  std::uint64_t total = 0;
  for (const auto& piece : pieces) {
    EXPECT_EQ(piece.data(), next) << "the pieces follow each other in the embedded data";
    next = piece.data() + piece.size();
    total += piece.size();
  }
  EXPECT_EQ(total, want().length);
}

TEST_P(CarriedImageTest, EmbeddedBytesValidate) {
  const auto data = CarriedImages()[GetParam()].data;
  EXPECT_EQ(ValidateImage(data.data(), static_cast<std::uint32_t>(data.size())), 1);
}

TEST_P(CarriedImageTest, LoadedBufferIsThePiecesInOrder) {
  ASSERT_EQ(set_.LoadImages(), 1);
  // This check and the next are fatal because the memcmp loop reads want().length bytes from the
  // buffer.
  ASSERT_NE(image_.buffer(), nullptr);
  ASSERT_EQ(image_.length(), want().length);
  std::size_t offset = 0;
  for (const auto& piece : image_.pieces()) {
    EXPECT_EQ(std::memcmp(image_.buffer() + offset, piece.data(), piece.size()), 0) << "at " << offset;
    offset += piece.size();
  }
  EXPECT_EQ(ValidateImage(image_.buffer(), image_.length()), 1);
}

INSTANTIATE_TEST_SUITE_P(EachImage, CarriedImageTest, testing::Values(0u, 1u, 2u),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           // GoogleTest does not accept parentheses in a test name, so only the
                           // start of the label is kept: DATA1(M) gives DATA1.
                           return std::string(kCarried[info.param].label).substr(0, 5);
                         });

TEST(FirmwareImageSet, StartsEmptyWithNoTransferTime) {
  TestMemory memory;
  FirmwareImageSet set(memory);
  ExpectEmpty(set);
  EXPECT_EQ(set.expectedTransferTime(), 0u);
  EXPECT_TRUE(memory.asked().empty());
}

TEST(FirmwareImageSet, LoadHoldsThreeBuffersAndReleaseFreesThemOnce) {
  TestMemory memory;
  FirmwareImageSet set(memory);
  ASSERT_EQ(set.LoadImages(), 1);
  // The images' own times add up to 190 + 140 + 142 = 472; the set reports 30 more than that sum.
  EXPECT_EQ(set.expectedTransferTime(), 502u);
  EXPECT_EQ(memory.asked(), (std::vector<std::uint32_t>{1015849, 409606, 368406}));
  EXPECT_EQ(memory.held(), 3u);
  set.ReleaseImages();
  ExpectEmpty(set);
  EXPECT_EQ(memory.held(), 0u);
  set.ReleaseImages();  // nothing left to free; TestMemory fails on a double free
  ExpectEmpty(set);
  EXPECT_EQ(memory.held(), 0u);
}

TEST(FirmwareImageSet, ReleaseOnANewSetDoesNothing) {
  TestMemory memory;
  FirmwareImageSet set(memory);
  set.ReleaseImages();
  set.ReleaseImages();
  ExpectEmpty(set);
  EXPECT_TRUE(memory.asked().empty());
}

TEST(FirmwareImageSet, LoadsAgainAfterRelease) {
  TestMemory memory;
  FirmwareImageSet set(memory);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(set.LoadImages(), 1) << round;
    EXPECT_EQ(memory.held(), 3u);
    set.ReleaseImages();
    EXPECT_EQ(memory.held(), 0u);
  }
}

TEST(FirmwareImageSet, LoadingALoadedSetFreesTheOldBuffers) {
  TestMemory memory;
  FirmwareImageSet set(memory);
  ASSERT_EQ(set.LoadImages(), 1);
  ASSERT_EQ(set.LoadImages(), 1);
  // Three requests for each load, of which only the second load's three blocks may still be held.
  EXPECT_EQ(memory.asked().size(), 6u);
  EXPECT_EQ(memory.held(), 3u);
}

TEST(FirmwareImageSet, DestructionFreesWhatIsHeld) {
  TestMemory memory;
  {
    // The inner scope ends the set's life while the allocator can still be asked what is held.
    FirmwareImageSet set(memory);
    ASSERT_EQ(set.LoadImages(), 1);
  }
  EXPECT_EQ(memory.held(), 0u);
}

TEST(FirmwareImageSet, HeapMemoryLoadsTheCarriedSet) {
  FirmwareImageSet set;
  ASSERT_EQ(set.LoadImages(), 1);
  for (const FirmwareImage& image : set.images()) {
    EXPECT_NE(image.buffer(), nullptr);
    EXPECT_EQ(image.length(), image.totalLength());
  }
}

class AllocationFailure : public testing::TestWithParam<int> {};

// Whichever allocation fails, the load fails with nothing held, and the
// images after the failing one are not attempted.
TEST_P(AllocationFailure, LeavesNoBufferHeld) {
  TestMemory memory(GetParam());
  FirmwareImageSet set(memory);
  EXPECT_EQ(set.LoadImages(), 0);
  ExpectEmpty(set);
  EXPECT_EQ(memory.held(), 0u);
  EXPECT_EQ(memory.asked().size(), static_cast<std::size_t>(GetParam()));
  EXPECT_EQ(set.expectedTransferTime(), 0u);
  // A release after a failed load must not free again what the load already gave back.
  set.ReleaseImages();
  EXPECT_EQ(memory.held(), 0u);
}

INSTANTIATE_TEST_SUITE_P(FirstSecondThird, AllocationFailure, testing::Values(1, 2, 3));

TEST(FirmwareImageSet, FailedLoadAfterASuccessfulOneResetsTheTransferTime) {
  TestMemory memory(5);  // the second load's DATA2(T)
  FirmwareImageSet set(memory);
  ASSERT_EQ(set.LoadImages(), 1);
  // Requests 1 to 3 served the first load and request 4 is DATA1(M) again, so when request 5 is
  // refused both the old buffers and the new one have to go.
  EXPECT_EQ(set.LoadImages(), 0);
  EXPECT_EQ(set.expectedTransferTime(), 0u);
  ExpectEmpty(set);
  EXPECT_EQ(memory.held(), 0u);
}

// A set of small made-up images, one of them damaged.
class DamagedImage : public testing::TestWithParam<std::size_t> {
 protected:
  // The bytes are finished before the source is built from them. End(1) leaves the record
  // structure intact and stores a sum that is one too high. For image 0 the address and count
  // bytes add 375 and the data adds 300000 * 1, so 300376 is stored instead of 300375.
  DamagedImage() {
    for (std::size_t i = 0; i < kImageCount; ++i) {
      test::ImageStream stream;
      stream.Record(0x1000 * static_cast<std::uint32_t>(i), test::Filled(300000, static_cast<std::uint8_t>(i + 1)));
      stream.End(i == GetParam() ? 1 : 0);
      bytes_[i] = stream.bytes();
      sources_[i] = {labels_[i], bytes_[i], static_cast<std::uint16_t>(i), "V", "0000", 10};
    }
  }
  const char* labels_[kImageCount] = {"A", "B", "C"};
  std::vector<std::uint8_t> bytes_[kImageCount];
  ImageSource sources_[kImageCount];
};

TEST_P(DamagedImage, FailsTheLoadWithNothingHeld) {
  TestMemory memory;
  FirmwareImageSet set(std::span<const ImageSource, kImageCount>(sources_), memory);
  // The image has 9 + 300000 + 6 = 300015 bytes: two full pieces of 147456 and a rest of 5103.
  EXPECT_EQ(set.image(0).pieces().size(), 3u);
  EXPECT_EQ(set.LoadImages(), 0);
  ExpectEmpty(set);
  EXPECT_EQ(memory.held(), 0u);
  // The damaged image still gets its buffer before it is rejected, while the images after it are
  // not requested: damage at index 1 gives 2 requests.
  EXPECT_EQ(memory.asked().size(), GetParam() + 1);
  EXPECT_EQ(set.expectedTransferTime(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachPlace, DamagedImage, testing::Values(0u, 1u, 2u));

TEST(FirmwareImageSet, OtherImagesBringTheirOwnFigures) {
  // An end record alone is a valid image without data: S, four sum bytes and E, so 6 bytes in a
  // single piece.
  const std::vector<std::uint8_t> end = test::ImageStream().End().bytes();
  const ImageSource sources[kImageCount] = {{"X1", end, 2, "ABCDEF", "0001", 1},
                                            {"X2", end, 0, "1", "FFFF", 2},
                                            {"X3", end, 1, "12", "A5A5", 3}};
  FirmwareImageSet set{std::span<const ImageSource, kImageCount>(sources)};
  ASSERT_EQ(set.LoadImages(), 1);
  // 1 + 2 + 3 = 6, plus the same 30 as with the carried set, so the total has to be computed from
  // the sources in use.
  EXPECT_EQ(set.expectedTransferTime(), 36u);
  EXPECT_EQ(set.image(0).label(), "X1");
  EXPECT_EQ(set.image(0).kind(), 2u);
  EXPECT_EQ(set.image(2).expectedChecksum(), "A5A5");
  for (const FirmwareImage& image : set.images()) {
    EXPECT_EQ(image.pieces().size(), 1u);
    EXPECT_EQ(image.length(), 6u);
  }
}

}  // namespace
}  // namespace qj
