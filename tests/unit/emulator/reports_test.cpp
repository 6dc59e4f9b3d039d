/*
 * Compares the status and version reports with byte arrays written out by hand, so that a shifted
 * field, a wrong length or a stray non-zero byte shows up. Status reports are built from a kind
 * character and a StatusContent; version reports are computed from the texts and checksums held in
 * a Memory. Further tests cover unknown kinds, overlong and empty serials, and erased memory.
 */
#include "emulator/reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/unit/emulator/emulator_test_support.h"

namespace qjemu {
namespace {

using test::Bytes;

struct StatusCase {
  std::uint8_t k;
  bool busy;
  // Sets only the flag at byte 33; which block a report carries depends on k alone.
  bool second;
  std::size_t size;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << "kind " << static_cast<char>(c.k) << (c.busy ? " busy" : "") << (c.second ? " second block" : "");
}

class StatusReportTest : public testing::TestWithParam<StatusCase> {};

// Every byte of the report, written out from the layout.
TEST_P(StatusReportTest, ByteForByte) {
  const StatusCase& c = GetParam();
  StatusContent content;
  content.busy = c.busy;
  content.secondBlockInUse = c.second;
  content.serial = "SN-12345";
  content.firstBlock = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
  content.secondBlock = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26};

  // Starting from zeros means that each byte not set below must be zero in the report, and
  // comparing whole vectors checks the length as well.
  Bytes expected(c.size, 0);
  expected[0] = 0xE4, expected[1] = 0x56, expected[2] = 0x32, expected[3] = c.k;
  expected[4] = 0x01;
  expected[5] = c.busy ? 0x40 : 0x00;
  const std::string model = "QJ417";
  std::copy(model.begin(), model.end(), expected.begin() + 8);
  expected[33] = c.second ? 0x80 : 0x00;
  const std::string serial = "SN-12345";
  std::copy(serial.begin(), serial.end(), expected.begin() + 40);
  const Bytes first{0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
  const Bytes second{0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
  // Kind '0' carries both blocks, at 128 and 192, and is 256 bytes long. Kinds '1' and '2' carry
  // one block, at 128 in either case, and end at 192.
  if (c.k == '0') {
    std::copy(first.begin(), first.end(), expected.begin() + 128);
    std::copy(second.begin(), second.end(), expected.begin() + 192);
  } else {
    const Bytes& block = c.k == '1' ? first : second;
    std::copy(block.begin(), block.end(), expected.begin() + 128);
  }
  EXPECT_EQ(BuildStatusReport(c.k, content), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StatusReportTest,
                         testing::Values(StatusCase{'0', false, false, 256}, StatusCase{'0', true, true, 256},
                                         StatusCase{'1', true, false, 192}, StatusCase{'1', false, true, 192},
                                         StatusCase{'2', false, true, 192}, StatusCase{'2', true, false, 192}),
    qj::test::NumberAndPrint());

TEST(StatusReport, OtherKindBytesGetNoReport) {
  // The valid kinds are the characters 0x30 to 0x32, so 0x2F and 0x33 are the nearest values
  // outside them, and 0x00 is the number rather than the digit '0'. int{k} prints the value as a
  // number instead of a character.
  for (std::uint8_t k : {0x00, 0x2F, 0x33, 0x03, 0xFF}) EXPECT_TRUE(BuildStatusReport(k, {}).empty()) << int{k};
}

TEST(StatusReport, SerialFillsAtMost24BytesZeroPadded) {
  StatusContent content;
  content.serial = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // 26 characters: the last two are cut
  const Bytes report = BuildStatusReport('0', content);
  EXPECT_EQ(std::string(report.begin() + 40, report.begin() + 64), "ABCDEFGHIJKLMNOPQRSTUVWX");
  // The field covers bytes 40 to 63, so a 25th character would land here.
  EXPECT_EQ(report[64], 0x00);
  content.serial = "";
  const Bytes empty = BuildStatusReport('0', content);
  EXPECT_EQ(Bytes(empty.begin() + 40, empty.begin() + 64), Bytes(24, 0));
}

TEST(VersionReport, ComputedFromMemoryByteForByte) {
  Memory memory;
  memory.PutVersionText(0, "316F83");
  memory.PutVersionText(1, "318D81");
  memory.PutVersionText(2, "317B31");
  const std::uint8_t word[] = {0x12, 0x34};
  ASSERT_TRUE(memory.Write(0x020000, word));  // DATA1(M) checksum moves by 0x1234 - 0xFFFF
  Bytes expected(48, 0);
  expected[0] = 0x23, expected[1] = 0x2E, expected[2] = 0x00;
  expected[3] = 0x03;
  const std::string texts = "316F83318D81";
  std::copy(texts.begin(), texts.end(), expected.begin() + 6);
  const std::string loader = "LDR1.0";
  std::copy(loader.begin(), loader.end(), expected.begin() + 18);
  // Only the last three characters of "317B31" are reported for this area.
  expected[30] = 'B', expected[31] = '3', expected[32] = '1';
  // An erased area sums to 0; each word written adds its value + 1 (it
  // replaced 0xFFFF). "316F83": 0x3331 + 0x3646 + 0x3833 + 3 = 0xA1AD;
  // the word 0x1234 adds 0x1235: 0xB3E2.
  expected[36] = 0xB3, expected[37] = 0xE2;
  // "318D81": 0x3331 + 0x3844 + 0x3831 + 3 = 0xA3A9.
  expected[38] = 0xA3, expected[39] = 0xA9;
  // These four bytes are 0xFF although nothing was written for them.
  expected[40] = expected[41] = expected[42] = expected[43] = 0xFF;
  // "317B31": 0x3331 + 0x3742 + 0x3331 + 3 = 0x9DA7.
  expected[44] = 0x9D, expected[45] = 0xA7;
  const auto report = BuildVersionReport(memory);
  EXPECT_EQ(Bytes(report.begin(), report.end()), expected);
}

// A 0x040000-byte area holds 0x020000 words of 0xFFFF. Each counts as -1 modulo 0x10000, so they
// add up to zero and an erased area cannot be told from its checksum alone.
TEST(VersionReport, ErasedMemoryReportsErasedTextsAndZeroChecksums) {
  const auto report = BuildVersionReport(Memory());
  EXPECT_EQ(Bytes(report.begin() + 6, report.begin() + 18), Bytes(12, 0xFF));
  EXPECT_EQ(Bytes(report.begin() + 30, report.begin() + 33), Bytes(3, 0xFF));
  for (std::size_t at : {36, 37, 38, 39, 44, 45}) EXPECT_EQ(report[at], 0x00) << at;
}

}  // namespace
}  // namespace qjemu
