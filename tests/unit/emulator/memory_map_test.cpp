/*
 * Checks the table of memory areas, the word checksum and the Memory class that stores the areas,
 * without a printer around them. Areas are found by kind number or letter, and the resulting index
 * is what Memory's area methods take, while Read and Write take absolute addresses. Version texts,
 * checksums and erasing all act on the same bytes, so the expected sums follow from the erased
 * value 0xFF and the text.
 */
#include "emulator/memory_map.h"
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qjemu {
namespace {

// `lastByte` is inclusive, whereas Area::end() is one past it. `index` is the position in kAreas
// and differs from `kind` for the third area, where kind 3 has index 2.
struct AreaCase {
  int kind;
  std::uint8_t letter;
  std::uint32_t start;
  std::uint32_t lastByte;
  int index;
};

void PrintTo(const AreaCase& c, std::ostream* os) { *os << "kind " << c.kind; }

class AreaTableTest : public testing::TestWithParam<AreaCase> {};

TEST_P(AreaTableTest, KindLetterAndPlace) {
  const AreaCase& c = GetParam();
  ASSERT_EQ(AreaIndexOfKind(c.kind), c.index);
  ASSERT_EQ(AreaIndexOfLetter(c.letter), c.index);
  const Area& area = kAreas[static_cast<std::size_t>(c.index)];
  EXPECT_EQ(area.start, c.start);
  EXPECT_EQ(area.end() - 1, c.lastByte);
  EXPECT_TRUE(area.Holds(c.start));
  EXPECT_TRUE(area.Holds(c.lastByte));
  // The neighbours on both sides must be outside, which pins both limits to the byte.
  EXPECT_FALSE(area.Holds(c.start - 1));
  EXPECT_FALSE(area.Holds(c.lastByte + 1));
}

INSTANTIATE_TEST_SUITE_P(Areas, AreaTableTest,
                         testing::Values(AreaCase{0, 'p', 0x020000, 0x0BFFFF, 0},
                                         AreaCase{1, 't', 0x0F0000, 0x12FFFF, 1},
                                         AreaCase{3, 'f', 0x170000, 0x1AFFFF, 2}),
    qj::test::NumberAndPrint());

// -1 is the answer for no area, so callers have to check it before using it as an index. 0x70 is
// the code of 'p' and must not pass as a kind, and 'P' shows that letters are matched by case.
TEST(AreaTable, KindTwoAndOtherValuesHaveNoArea) {
  for (int kind : {2, 4, -1, 0x70}) EXPECT_EQ(AreaIndexOfKind(kind), -1) << kind;
  for (int letter : {int{'c'}, int{'P'}, int{'x'}, 0}) EXPECT_EQ(AreaIndexOfLetter(static_cast<std::uint8_t>(letter)), -1) << letter;
}

// The last case shows the rule for an odd length: a lone byte is the high half of its word, so
// 0xAB counts as 0xAB00. The carry is dropped: 0xFFFF + 0x0002 = 0x10001 becomes 0x0001, and two
// words of 0x8000 give 0.
struct WordSumCase {
  std::vector<std::uint8_t> bytes;
  std::uint16_t sum;
};

void PrintTo(const WordSumCase& c, std::ostream* os) { *os << c.bytes.size() << " bytes summing to " << c.sum; }

class WordSumTest : public testing::TestWithParam<WordSumCase> {};

TEST_P(WordSumTest, BigEndianWordsModulo65536) { EXPECT_EQ(WordSum(GetParam().bytes), GetParam().sum); }

INSTANTIATE_TEST_SUITE_P(Sums, WordSumTest,
                         testing::Values(WordSumCase{{}, 0x0000}, WordSumCase{{0x12, 0x34}, 0x1234},
                                         WordSumCase{{0x12, 0x34, 0x00, 0x01}, 0x1235},
                                         WordSumCase{{0xFF, 0xFF, 0x00, 0x02}, 0x0001},
                                         WordSumCase{{0x80, 0x00, 0x80, 0x00}, 0x0000},
                                         WordSumCase{{0xAB}, 0xAB00}),
    qj::test::NumberAndPrint());

TEST(Memory, StartsErasedWithChecksumZero) {
  const Memory memory;
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    const auto bytes = memory.AreaBytes(i);
    ASSERT_EQ(bytes.size(), kAreas[i].size);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; }));
    // Every area holds a multiple of 65536 words of 0xFFFF.
    EXPECT_EQ(memory.Checksum(i), 0x0000);
  }
}

// A range is inside only if all its bytes lie in one area. One byte at 0x0BFFFF is, two are not. A
// length of 0 is refused even at a valid address, and two bytes at 0xFFFFFFFF must be refused
// although their end would wrap to 1 in 32 bits.
struct RangeCase {
  std::uint32_t address;
  std::size_t length;
  bool inside;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
  *os << c.length << " bytes at " << std::hex << c.address << std::dec;
}

class MemoryRangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(MemoryRangeTest, ReadsAndWritesOnlyWithinOneArea) {
  const RangeCase& c = GetParam();
  Memory memory;
  const Memory before = memory;
  std::vector<std::uint8_t> bytes(c.length, 0x5A);
  EXPECT_EQ(memory.Write(c.address, bytes), c.inside);
  std::vector<std::uint8_t> back(c.length, 0);
  EXPECT_EQ(memory.Read(c.address, back), c.inside);
  if (c.inside) {
    EXPECT_EQ(back, bytes);
  } else {
    // A refused write must change nothing, not even the part of the range that would have fitted.
    EXPECT_EQ(memory, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, MemoryRangeTest,
                         testing::Values(RangeCase{0x020000, 16, true}, RangeCase{0x0BFFFF, 1, true},
                                         RangeCase{0x0BFFFF, 2, false}, RangeCase{0x01FFFF, 2, false},
                                         RangeCase{0x0C0000, 1, false}, RangeCase{0x12FFFE, 2, true},
                                         RangeCase{0x1AFFFF, 1, true}, RangeCase{0x1B0000, 1, false},
                                         RangeCase{0x170000, 0, false}, RangeCase{0xFFFFFFFF, 2, false}),
    qj::test::NumberAndPrint());

// Memory keeps all six characters for each area; shortening the third text to "B31" happens only
// when the version is reported.
TEST(Memory, VersionTextsLieAtTheAreaStartPlus0x100) {
  Memory memory;
  memory.PutVersionText(0, "316F83");
  memory.PutVersionText(1, "318D81");
  memory.PutVersionText(2, "317B31");
  const std::uint32_t places[] = {0x020100, 0x0F0100, 0x170100};
  const char* texts[] = {"316F83", "318D81", "317B31"};
  for (int i = 0; i < 3; ++i) {
    std::vector<std::uint8_t> text(6);
    ASSERT_TRUE(memory.Read(places[i], text));
    EXPECT_EQ(std::string(text.begin(), text.end()), texts[i]);
  }
  EXPECT_EQ(memory.ReportedVersion(0), "316F83");
  EXPECT_EQ(memory.ReportedVersion(1), "318D81");
  EXPECT_EQ(memory.ReportedVersion(2), "B31");  // characters 4 to 6
}

TEST(Memory, VersionTextsArePaddedCutOrLeftErased) {
  Memory memory;
  memory.PutVersionText(0, "AB");
  memory.PutVersionText(1, "1234567");
  memory.PutVersionText(2, "");
  // The length is given because a string built from a plain literal would stop at the first zero
  // byte. Short texts are filled with zeros up to six bytes, longer ones lose their tail.
  EXPECT_EQ(memory.ReportedVersion(0), std::string("AB\0\0\0\0", 6));
  EXPECT_EQ(memory.ReportedVersion(1), "123456");
  EXPECT_EQ(memory.ReportedVersion(2), "\xFF\xFF\xFF");
  EXPECT_EQ(memory.Checksum(2), 0x0000);
}

TEST(Memory, ChecksumCountsTheVersionTextAgainstTheErasedWords) {
  // Erased area: 0. Three words of 0xFFFF replaced: +3, plus the text's words.
  Memory memory;
  memory.PutVersionText(0, "316F80");  // 3331 3646 3830
  memory.PutVersionText(1, "318D80");  // 3331 3844 3830
  memory.PutVersionText(2, "317B30");  // 3331 3742 3330
  // Worked out for the first text: 0x3331 + 0x3646 + 0x3830 = 0xA1A7, and the three replaced words
  // add 3, which gives 0xA1AA. The second gives 0xA3A5 + 3 and the third 0x9DA3 + 3.
  EXPECT_EQ(memory.Checksum(0), 0xA1AA);
  EXPECT_EQ(memory.Checksum(1), 0xA3A8);
  EXPECT_EQ(memory.Checksum(2), 0x9DA6);
  // Erasing removes the text too, so both the checksum and the reported version return to their
  // starting values.
  memory.Erase(0);
  EXPECT_EQ(memory.Checksum(0), 0x0000);
  EXPECT_EQ(memory.ReportedVersion(0), std::string(6, '\xFF'));
}

}  // namespace
}  // namespace qjemu
