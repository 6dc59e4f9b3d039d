/*
 * Checks the exact bytes and the failure behaviour of the printer's commands and of reading its
 * version report, over a scripted USB library and a virtual clock. The fixtures open a port first;
 * a test then queues write or read results, calls the port, and compares the logged transfers, the
 * recorded sleeps and lastError. Every row of kFrames goes through the success, short write,
 * failed write and closed port tests. The version report tests start from a record of known
 * filler, so that filled, zeroed and untouched can be told apart.
 */
#include "printer/printer_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "printer/printer_port.h"
#include "tests/support/case_names.h"
#include "tests/unit/printer/port_fixture.h"

namespace qj {
namespace {

using test::Bytes;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// One command and the traffic it must cause. The sleeps are the pauses in milliseconds that a
// successful call makes; an empty list means that it returns without waiting.
struct FrameCase {
  const char* name;
  std::function<bool(PrinterPort&)> command;
  Bytes frame;
  std::vector<std::uint32_t> sleeps;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// Image commands are ESC 'f', then 'e' to prepare or 't' to start, then the image's letter: p, t,
// c or f. They are followed by a pause of 100 ms, the mode and report commands by none. The last
// row shows that a report selector goes out as given, even 0xFF.
const FrameCase kFrames[] = {
    {"EnterLoaderMode", [](PrinterPort& p) { return p.CmdEnterLoaderMode(); }, {0x1B, 0x66, 0x67, 0x00}, {}},
    {"ResetLoaderMode", [](PrinterPort& p) { return p.CmdResetLoaderMode(); }, {0x1B, 0x66, 0x72, 0x00}, {}},
    {"PrepareData1", [](PrinterPort& p) { return p.CmdPrepareImage(ImageKind::kData1); }, {0x1B, 0x66, 0x65, 0x70}, {100}},
    {"PrepareData2", [](PrinterPort& p) { return p.CmdPrepareImage(ImageKind::kData2); }, {0x1B, 0x66, 0x65, 0x74}, {100}},
    {"PrepareReserved", [](PrinterPort& p) { return p.CmdPrepareImage(ImageKind::kReserved); }, {0x1B, 0x66, 0x65, 0x63}, {100}},
    {"PrepareData3", [](PrinterPort& p) { return p.CmdPrepareImage(ImageKind::kData3); }, {0x1B, 0x66, 0x65, 0x66}, {100}},
    {"StartData1", [](PrinterPort& p) { return p.CmdStartImage(ImageKind::kData1); }, {0x1B, 0x66, 0x74, 0x70}, {100}},
    {"StartData2", [](PrinterPort& p) { return p.CmdStartImage(ImageKind::kData2); }, {0x1B, 0x66, 0x74, 0x74}, {100}},
    {"StartReserved", [](PrinterPort& p) { return p.CmdStartImage(ImageKind::kReserved); }, {0x1B, 0x66, 0x74, 0x63}, {100}},
    {"StartData3", [](PrinterPort& p) { return p.CmdStartImage(ImageKind::kData3); }, {0x1B, 0x66, 0x74, 0x66}, {100}},
    {"RequestVersion", [](PrinterPort& p) { return p.CmdRequestReport(kReportVersion); }, {0x1B, 0x56, 0x23, 0x00}, {}},
    {"RequestStatus", [](PrinterPort& p) { return p.CmdRequestReport(kReportStatus); }, {0x1B, 0x56, 0x32, 0x00}, {}},
    {"RequestAnySelector", [](PrinterPort& p) { return p.CmdRequestReport(0xFF); }, {0x1B, 0x56, 0xFF, 0x00}, {}},
};

class CommandFrameTest : public test::PortTest, public testing::WithParamInterface<FrameCase> {
 protected:
  void SetUp() override { OpenPrinter(); }
};

// ElementsAre with one frame also fails on a split or repeated write. No read may follow: a
// command does not wait for a reply.
TEST_P(CommandFrameTest, WritesItsFourBytesInOneWrite) {
  EXPECT_TRUE(GetParam().command(port_));
  EXPECT_THAT(usb_.Writes(), ElementsAre(GetParam().frame));
  EXPECT_EQ(clock_.Sleeps(), GetParam().sleeps);
  EXPECT_EQ(usb_.ReadCount(), 0u);
  EXPECT_EQ(port_.lastError(), 0);
}

TEST_P(CommandFrameTest, ShortWriteFailsAtOnceWithoutPause) {
  // The write reports success but moves three of the four bytes, so the count has to be checked as
  // well as the result.
  usb_.writes.push_back({true, 3});
  EXPECT_FALSE(GetParam().command(port_));
  EXPECT_EQ(port_.lastError(), kPortTransferFailed);
  EXPECT_THAT(clock_.Sleeps(), IsEmpty());
}

TEST_P(CommandFrameTest, FailedWriteFailsAtOnceWithoutPause) {
  usb_.writes.push_back({false, 0});
  EXPECT_FALSE(GetParam().command(port_));
  EXPECT_EQ(port_.lastError(), kPortTransferFailed);
  EXPECT_THAT(clock_.Sleeps(), IsEmpty());
}

TEST_P(CommandFrameTest, ClosedWritePipeFailsWithTheStateCode) {
  port_.ClosePrinter();
  EXPECT_FALSE(GetParam().command(port_));
  EXPECT_EQ(port_.lastError(), kPortWrongState);
  EXPECT_THAT(usb_.transfers, IsEmpty());
  EXPECT_THAT(clock_.Sleeps(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandFrameTest, testing::ValuesIn(kFrames),
                         qj::test::NameMember());

class ImageKindTest : public test::PortTest, public testing::WithParamInterface<std::uint16_t> {
 protected:
  void SetUp() override { OpenPrinter(); }
};

// A refused kind is a plain false with no error code of its own, so a caller can't tell the reason
// from lastError: after an earlier failure it still holds that failure's code.
TEST_P(ImageKindTest, UnknownKindIsRefusedUnsentAndLeavesTheCode) {
  const auto kind = static_cast<ImageKind>(GetParam());
  EXPECT_FALSE(port_.CmdPrepareImage(kind));
  EXPECT_FALSE(port_.CmdStartImage(kind));
  EXPECT_EQ(port_.lastError(), 0);
  // An earlier failure's code stays as it was.
  std::uint8_t byte = 0;
  // No read is scripted, so this one fails and sets kPortTransferFailed, the code that must
  // survive. Its entry is then cleared from the log.
  ASSERT_EQ(port_.ReadData(&byte, 1), 0);
  usb_.transfers.clear();
  EXPECT_FALSE(port_.CmdPrepareImage(kind));
  EXPECT_FALSE(port_.CmdStartImage(kind));
  EXPECT_EQ(port_.lastError(), kPortTransferFailed);
  EXPECT_THAT(usb_.transfers, IsEmpty());
  EXPECT_THAT(clock_.Sleeps(), IsEmpty());
}

// 0x70 is the letter of kData1 in a frame, which must not pass for a kind. 0x100 and 0xFFFF do not
// fit the single byte that the image has there.
INSTANTIATE_TEST_SUITE_P(Kinds, ImageKindTest, testing::Values(4, 5, 0x70, 0xFF, 0x100, 0xFFFF));

class VersionReportTest : public test::PortTest {
 protected:
  void SetUp() override {
    OpenPrinter();
    // The record starts as 0xCC in every byte, a filler that differs from both a zeroed and a
    // filled record, and untouched_ keeps a copy for the comparison.
    std::memset(&report_, 0xCC, sizeof report_);
    std::memcpy(&untouched_, &report_, sizeof report_);
  }
  bool Untouched() const { return std::memcmp(&report_, &untouched_, sizeof report_) == 0; }
  bool AllZero() const {
    const VersionReport zero{};
    return std::memcmp(&report_, &zero, sizeof report_) == 0;
  }

  VersionReport report_;
  VersionReport untouched_;
};

TEST_F(VersionReportTest, FillsTheRecordFromItsPlacesInTheReport) {
  usb_.AddRead(test::GoodVersionReport());
  ASSERT_TRUE(port_.ReadVersionReport(report_));
  EXPECT_EQ(usb_.transfers.back().count, kVersionReportSize);
  // The literal's own terminator counts: six characters, the written zero and that terminator make
  // 8 bytes; B31 makes 4.
  EXPECT_THAT(report_.data1Version, ElementsAreArray("316F83\0", 8));
  EXPECT_THAT(report_.data2Version, ElementsAreArray("2A0B11\0", 8));
  EXPECT_THAT(report_.data3Version, ElementsAreArray("B31", 4));
  EXPECT_EQ(report_.data1Checksum, 0x2878u);
  EXPECT_EQ(report_.data2Checksum, 0x1234u);
  EXPECT_EQ(report_.data3Checksum, 0xBEEFu);
  EXPECT_EQ(port_.lastError(), 0);
  EXPECT_THAT(clock_.Sleeps(), IsEmpty());
}

TEST_F(VersionReportTest, VersionsAreCopiedAsRawBytesAndChecksumsKeepTheUpperHalfZero) {
  Bytes bytes = test::VersionReportBytes("", "", "", 0xFFFF, 0x0001, 0x8000);
  const Bytes odd = {0x00, 0xFF, 0x0A, 0x80, 'x', 0x00};
  // The versions lie at offsets 6 and 12 with six bytes and at 30 with three. Zero, 0xFF and
  // newline bytes must not end or alter the copy; the rest of each field is zeroed.
  std::copy(odd.begin(), odd.end(), bytes.begin() + 6);
  std::copy(odd.begin(), odd.end(), bytes.begin() + 12);
  std::copy(odd.begin(), odd.begin() + 3, bytes.begin() + 30);
  usb_.AddRead(bytes);
  ASSERT_TRUE(port_.ReadVersionReport(report_));
  EXPECT_THAT(report_.data1Version, ElementsAre('\0', '\xFF', '\n', '\x80', 'x', '\0', '\0', '\0'));
  EXPECT_THAT(report_.data2Version, ElementsAre('\0', '\xFF', '\n', '\x80', 'x', '\0', '\0', '\0'));
  EXPECT_THAT(report_.data3Version, ElementsAre('\0', '\xFF', '\n', '\0'));
  EXPECT_EQ(report_.data1Checksum, 0x0000FFFFu);
  EXPECT_EQ(report_.data2Checksum, 0x00000001u);
  EXPECT_EQ(report_.data3Checksum, 0x00008000u);
}

class VersionHeaderTest : public VersionReportTest,
                          public testing::WithParamInterface<std::pair<int, std::uint8_t>> {};

// A complete report with a wrong header is different from a failed transfer: the record is
// cleared, and lastError stays 0 because the read itself worked.
TEST_P(VersionHeaderTest, WrongHeaderLeavesTheRecordAllZeroAndTheCodeAlone) {
  Bytes bytes = test::GoodVersionReport();
  bytes[static_cast<std::size_t>(GetParam().first)] = GetParam().second;
  usb_.AddRead(bytes);
  EXPECT_FALSE(port_.ReadVersionReport(report_));
  EXPECT_TRUE(AllZero());
  EXPECT_EQ(port_.lastError(), 0);
}

INSTANTIATE_TEST_SUITE_P(Headers, VersionHeaderTest,
                         testing::Values(std::pair{0, std::uint8_t{0x24}}, std::pair{0, std::uint8_t{0x00}},
                                         std::pair{1, std::uint8_t{0x2F}}, std::pair{2, std::uint8_t{0x01}},
                                         std::pair{2, std::uint8_t{0xFF}}));

struct BadReplyCase {
  const char* name;
  test::ScriptedRead reply;
  // False queues no reply at all, which is not the same as queueing an empty one.
  bool scripted;
};

void PrintTo(const BadReplyCase& c, std::ostream* os) { *os << c.name; }

class VersionTransferTest : public VersionReportTest, public testing::WithParamInterface<BadReplyCase> {};

// Success needs exactly 48 bytes and a read that reports success. Otherwise the record is not even
// cleared, unlike after a wrong header.
TEST_P(VersionTransferTest, ReportNotReadInFullLeavesTheRecordUntouched) {
  if (GetParam().scripted) usb_.reads.push_back(GetParam().reply);
  EXPECT_FALSE(port_.ReadVersionReport(report_));
  EXPECT_TRUE(Untouched());
  EXPECT_EQ(port_.lastError(), kPortTransferFailed);
}

// Resizing also lengthens: 49 appends one zero byte to a good report.
Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, VersionTransferTest,
    testing::Values(BadReplyCase{"CutShort", {Cut(test::GoodVersionReport(), 47)}, true},
                    BadReplyCase{"HeaderOnly", {Cut(test::GoodVersionReport(), 3)}, true},
                    BadReplyCase{"Empty", {Bytes{}}, true},
                    BadReplyCase{"TooLong", {Cut(test::GoodVersionReport(), 49)}, true},
                    BadReplyCase{"StatusSizedReply", {test::StatusReportBytes('0', false)}, true},
                    BadReplyCase{"FailedAfterFullLength", {test::GoodVersionReport(), false}, true},
                    BadReplyCase{"Missing", {}, false}),
    qj::test::NameMember());

TEST_F(VersionReportTest, ClosedReadPipeFailsWithTheStateCode) {
  port_.ClosePrinter();
  usb_.AddRead(test::GoodVersionReport());
  EXPECT_FALSE(port_.ReadVersionReport(report_));
  EXPECT_TRUE(Untouched());
  EXPECT_EQ(port_.lastError(), kPortWrongState);
}

TEST_F(VersionReportTest, RequestThenReadIsTheWholeConversation) {
  usb_.AddRead(test::GoodVersionReport());
  ASSERT_TRUE(port_.CmdRequestReport(kReportVersion));
  ASSERT_TRUE(port_.ReadVersionReport(report_));
  ASSERT_EQ(usb_.transfers.size(), 2u);
  EXPECT_TRUE(usb_.transfers[0].write);
  EXPECT_EQ(usb_.transfers[0].bytes, (Bytes{0x1B, 0x56, 0x23, 0x00}));
  EXPECT_FALSE(usb_.transfers[1].write);
  EXPECT_EQ(usb_.transfers[1].count, 48u);
}

}  // namespace
}  // namespace qj
