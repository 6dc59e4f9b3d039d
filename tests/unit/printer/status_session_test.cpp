/*
 * Checks the exchange of status requests and reports, from a single GetStatus up to the polling
 * done by QueryStatus and WaitUntilAwake. A request goes out through the port, a 50 ms pause
 * follows, and the scripted reply is read, checked by length and header, and unpacked into a
 * PrinterStatus, which stays unchanged if the exchange fails. The poll sends a wake-up first and
 * then repeats that exchange until a report is not busy, an exchange fails or the time limit has
 * passed. Time comes from a virtual clock, so pauses and tick values can be compared exactly.
 */
#include "printer/status_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/expected_waits.h"
#include "tests/unit/printer/port_fixture.h"
#include "tests/support/virtual_clock.h"

namespace qj {
namespace {

using test::Bytes;
using test::PatternByte;
using test::PollSleeps;
using test::StatusReportBytes;
using testing::ElementsAre;
using testing::Each;
using testing::IsEmpty;

const Bytes kWakeUp = {0x1B, 0x45, 0x57, 0x55};
// The last byte is the ASCII digit of the kind, '0' here; the other two kinds send '1' or '2' in
// its place.
const Bytes kRequestBoth = {0x1B, 0x56, 0x32, 0x30};

class StatusTest : public test::PortTest {
 protected:
  void SetUp() override {
    OpenPrinter();
    // Filling the record with 0xCC makes any write to it visible, including one that stores zeros.
    // The copy is made with memcpy because Untouched compares raw bytes, and plain assignment need
    // not carry over padding.
    std::memset(&status_, 0xCC, sizeof status_);
    std::memcpy(&untouched_, &status_, sizeof status_);
  }
  bool Untouched() const { return std::memcmp(&status_, &untouched_, sizeof status_) == 0; }

  StatusSession session_;
  PrinterStatus status_;
  PrinterStatus untouched_;
};

TEST_F(StatusTest, WakeUpWritesItsFourBytesAndReadsNothing) {
  EXPECT_TRUE(session_.CmdWakeUp(port_));
  EXPECT_THAT(usb_.Writes(), ElementsAre(kWakeUp));
  EXPECT_EQ(usb_.ReadCount(), 0u);
  EXPECT_THAT(clock_.Sleeps(), IsEmpty());
  EXPECT_EQ(session_.lastError(), 0);
}

TEST_F(StatusTest, WakeUpFailuresCarryThePortsCode) {
  // Two of the four bytes go out, so the port reports a short write and the session takes over its
  // code.
  usb_.writes.push_back({true, 2});
  EXPECT_FALSE(session_.CmdWakeUp(port_));
  EXPECT_EQ(session_.lastError(), kPortTransferFailed);
  port_.ClosePrinter();
  // A new session starts without an error, so the code checked below can only come from the call
  // on the closed port. The count of writes stays at 1 because that call does not reach the
  // library.
  StatusSession fresh;
  EXPECT_FALSE(fresh.CmdWakeUp(port_));
  EXPECT_EQ(fresh.lastError(), kPortWrongState);
  EXPECT_EQ(usb_.Writes().size(), 1u);
}

struct KindCase {
  StatusKind kind;
  char kindByte;
  std::size_t length;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << "kind " << c.kindByte; }

class StatusKindTest : public StatusTest, public testing::WithParamInterface<KindCase> {};

TEST_P(StatusKindTest, RequestPauseAndReadOfExactlyTheReportLength) {
  const KindCase& c = GetParam();
  usb_.AddRead(StatusReportBytes(c.kindByte, false));
  ASSERT_TRUE(session_.GetStatus(port_, c.kind, status_));
  ASSERT_EQ(usb_.transfers.size(), 2u);
  EXPECT_EQ(usb_.transfers[0].bytes, (Bytes{0x1B, 0x56, 0x32, static_cast<std::uint8_t>(c.kindByte)}));
  EXPECT_EQ(usb_.transfers[1].count, c.length);
  // The pause lies between the request and the read, and it is the only one. The read asks for
  // exactly the length of the report, 256 bytes for both blocks and 192 for one.
  EXPECT_EQ(usb_.transfers[1].at - usb_.transfers[0].at, 50u);
  EXPECT_THAT(clock_.Sleeps(), ElementsAre(50));
  EXPECT_EQ(session_.lastError(), 0);
}

TEST_P(StatusKindTest, RecordTakesTheBlocksTheKindCarries) {
  const KindCase& c = GetParam();
  usb_.AddRead(StatusReportBytes(c.kindByte, true));
  ASSERT_TRUE(session_.GetStatus(port_, c.kind, status_));
  EXPECT_EQ(status_.kind, c.kind);
  for (std::size_t i = 0; i < status_.general.size(); ++i) {
    // The general area starts at report byte 4, so general[i] is report byte 4 + i. Index 1 is
    // report byte 5, which holds the busy marker 0x40 instead of the pattern.
    ASSERT_EQ(status_.general[i], i == 1 ? 0x40 : PatternByte(4 + i)) << i;
  }
  const std::array<std::uint8_t, 64> zero{};
  std::array<std::uint8_t, 64> block128{};
  std::array<std::uint8_t, 64> block192{};
  for (std::size_t i = 0; i < 64; ++i) {
    block128[i] = PatternByte(128 + i);
    block192[i] = PatternByte(192 + i);
  }
  // The first block in a report sits at byte 128 whatever the kind. A report of the second block
  // alone therefore carries it at 128, not 192, and it must still land in secondBlock. The absent
  // block has to be zeroed, which shows because the record was filled with 0xCC beforehand.
  switch (c.kind) {
    case StatusKind::kBothBlocks:
      EXPECT_EQ(status_.firstBlock, block128);
      EXPECT_EQ(status_.secondBlock, block192);
      break;
    case StatusKind::kFirstBlock:
      EXPECT_EQ(status_.firstBlock, block128);
      EXPECT_EQ(status_.secondBlock, zero);
      break;
    case StatusKind::kSecondBlock:
      EXPECT_EQ(status_.firstBlock, zero);
      EXPECT_EQ(status_.secondBlock, block128);
      break;
  }
  // These fields repeat bytes held elsewhere in the record: the state bytes are the first two of
  // the general area, and the two status fields are the starts of their blocks.
  EXPECT_THAT(status_.stateBytes, ElementsAre(status_.general[0], 0x40));
  EXPECT_TRUE(std::equal(status_.firstStatus.begin(), status_.firstStatus.end(), status_.firstBlock.begin()));
  EXPECT_TRUE(std::equal(status_.secondStatus.begin(), status_.secondStatus.end(), status_.secondBlock.begin()));
  EXPECT_TRUE(IsBusy(status_));
}

TEST_P(StatusKindTest, HeaderNamingAnotherKindIsRefused) {
  const KindCase& c = GetParam();
  for (char other : {'0', '1', '2', '3', '\0'}) {
    // The digit that belongs to the kind would be accepted, so it is left out and four wrong
    // values remain. The length of the reply is right in each round, which leaves byte 3 as the
    // only reason for the refusal.
    if (other == c.kindByte) continue;
    Bytes reply = StatusReportBytes(c.kindByte, false);
    reply[3] = static_cast<std::uint8_t>(other);
    usb_.AddRead(reply);
    EXPECT_FALSE(session_.GetStatus(port_, c.kind, status_)) << other;
    EXPECT_EQ(session_.lastError(), kPortWrongState);
    EXPECT_TRUE(Untouched());
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StatusKindTest,
                         testing::Values(KindCase{StatusKind::kBothBlocks, '0', 256},
                                         KindCase{StatusKind::kFirstBlock, '1', 192},
                                         KindCase{StatusKind::kSecondBlock, '2', 192}),
    qj::test::NumberAndPrint());

TEST_F(StatusTest, KindOutsideTheThreeIsRefusedUnsent) {
  // 3 is the first value past the valid kinds. 0x30 is the digit '0' as it appears in the request,
  // and it must not pass for the kind it stands for there.
  for (int kind : {3, 4, 0x30, 0xFF}) {
    EXPECT_FALSE(session_.GetStatus(port_, static_cast<StatusKind>(kind), status_)) << kind;
    EXPECT_EQ(session_.lastError(), kStatusBadKind);
  }
  EXPECT_THAT(usb_.transfers, IsEmpty());
  EXPECT_THAT(clock_.Sleeps(), IsEmpty());
  EXPECT_TRUE(Untouched());
}

TEST_F(StatusTest, ClosedPipesFailBeforeAnythingIsSent) {
  port_.ClosePrinter();
  // A good report is waiting, so the failure can only come from the closed pipes.
  usb_.AddRead(StatusReportBytes('0', false));
  EXPECT_FALSE(session_.GetStatus(port_, StatusKind::kBothBlocks, status_));
  EXPECT_EQ(session_.lastError(), kPortWrongState);
  // The state is checked before the kind.
  EXPECT_FALSE(session_.GetStatus(port_, static_cast<StatusKind>(3), status_));
  EXPECT_EQ(session_.lastError(), kPortWrongState);
  EXPECT_THAT(usb_.transfers, IsEmpty());
  EXPECT_TRUE(Untouched());
}

struct HeaderCase {
  std::size_t at;
  std::uint8_t value;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << "byte " << c.at << " holding " << std::hex << static_cast<int>(c.value) << std::dec;
}

class StatusHeaderTest : public StatusTest, public testing::WithParamInterface<HeaderCase> {};

TEST_P(StatusHeaderTest, WrongHeaderByteIsRefused) {
  Bytes reply = StatusReportBytes('0', false);
  reply[GetParam().at] = GetParam().value;
  usb_.AddRead(reply);
  EXPECT_FALSE(session_.GetStatus(port_, StatusKind::kBothBlocks, status_));
  EXPECT_EQ(session_.lastError(), kPortWrongState);
  // The transfer itself was complete, so the port has no error; the session sets kPortWrongState
  // on its own after looking at the header.
  EXPECT_EQ(port_.lastError(), 0);
  EXPECT_TRUE(Untouched());
}

INSTANTIATE_TEST_SUITE_P(Headers, StatusHeaderTest,
                         testing::Values(HeaderCase{0, 0xE5}, HeaderCase{0, 0x1B}, HeaderCase{1, 0x76},
                                         HeaderCase{2, 0x23}, HeaderCase{3, 0x31}, HeaderCase{3, 0x00}),
    qj::test::NumberAndPrint());

struct ReplyCase {
  const char* name;
  test::ScriptedRead reply;
  bool scripted;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class StatusReplyTest : public StatusTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(StatusReplyTest, ReportNotReadInFullFailsWithThePortsCode) {
  // Without a scripted reply the read fails in the library, which is the "Missing" case.
  if (GetParam().scripted) usb_.reads.push_back(GetParam().reply);
  EXPECT_FALSE(session_.GetStatus(port_, StatusKind::kBothBlocks, status_));
  EXPECT_EQ(session_.lastError(), kPortTransferFailed);
  EXPECT_TRUE(Untouched());
}

// Cuts the report to the given size or pads it with zeros, leaving the header as it was.
Bytes Resized(Bytes bytes, std::size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

// A full report of both blocks has 256 bytes, so 200, 192 and 257 bytes all fail on length
// although their headers are well formed. "FailedTransfer" delivers all 256 bytes but reports
// failure, and that alone is enough for a refusal.
INSTANTIATE_TEST_SUITE_P(
    Replies, StatusReplyTest,
    testing::Values(ReplyCase{"Only200Bytes", {Resized(StatusReportBytes('0', false), 200)}, true},
                    ReplyCase{"OneBlockLong", {StatusReportBytes('1', false)}, true},
                    ReplyCase{"OneByteTooMany", {Resized(StatusReportBytes('0', false), 257)}, true},
                    ReplyCase{"Empty", {Bytes{}}, true},
                    ReplyCase{"VersionReport", {test::GoodVersionReport()}, true},
                    ReplyCase{"FailedTransfer", {StatusReportBytes('0', false), false}, true},
                    ReplyCase{"Missing", {}, false}),
    qj::test::NameMember());

TEST_F(StatusTest, FailedRequestReadsNothingAndDoesNotPause) {
  usb_.writes.push_back({false, 0});
  // This report would be read successfully, so a read count of 0 shows that the exchange stopped
  // at the failed write.
  usb_.AddRead(StatusReportBytes('0', false));
  EXPECT_FALSE(session_.GetStatus(port_, StatusKind::kBothBlocks, status_));
  EXPECT_EQ(session_.lastError(), kPortTransferFailed);
  EXPECT_EQ(usb_.ReadCount(), 0u);
  EXPECT_THAT(clock_.Sleeps(), IsEmpty());
}

// As in the port, the code is not cleared by a later success: 10 of 256 bytes set it, and the
// complete report that follows leaves it. The boolean result is what tells whether an exchange
// worked.
TEST_F(StatusTest, ASuccessKeepsTheCodeOfTheLastFailure) {
  usb_.AddRead(Resized(StatusReportBytes('0', false), 10));
  ASSERT_FALSE(session_.GetStatus(port_, StatusKind::kBothBlocks, status_));
  usb_.AddRead(StatusReportBytes('0', false));
  ASSERT_TRUE(session_.GetStatus(port_, StatusKind::kBothBlocks, status_));
  EXPECT_EQ(session_.lastError(), kPortTransferFailed);
}

TEST_F(StatusTest, SerialTextIsReportBytes40To63) {
  Bytes reply = StatusReportBytes('0', false);
  const std::string serial = "QJ417-ABCDEFGHIJKLMNOPQR";
  ASSERT_EQ(serial.size(), 24u);
  std::copy(serial.begin(), serial.end(), reply.begin() + 40);
  usb_.AddRead(reply);
  ASSERT_TRUE(session_.GetStatus(port_, StatusKind::kBothBlocks, status_));
  const auto text = status_.serialText();
  EXPECT_EQ(std::string(text.begin(), text.end()), serial);
  // Report byte 40 is general byte 36, because the general area begins at report byte 4. The
  // pointer check shows that the text is a view into the record and not a copy, so it must not
  // outlive status_.
  EXPECT_EQ(text.data(), status_.general.data() + 36);
}

struct FlagCase {
  std::uint8_t value;
  bool set;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << std::hex << static_cast<int>(c.value) << std::dec; }

class BusyMarkerTest : public testing::TestWithParam<FlagCase> {};

// The comparison is for the whole byte. 0x41 and 0xC0 both contain the bit 0x40 and still do not
// count as busy, so a bit test would be wrong here.
TEST_P(BusyMarkerTest, OnlyTheAtSignInTheSecondStateByteIsBusy) {
  PrinterStatus status{};
  status.stateBytes[1] = GetParam().value;
  EXPECT_EQ(IsBusy(status), GetParam().set);
  // Neither the first state byte nor the general area decides.
  PrinterStatus other{};
  other.stateBytes[0] = GetParam().value;
  // GetStatus copies this byte to stateBytes[1], but IsBusy reads only the copy. A record filled
  // by hand must set the state byte itself.
  other.general[1] = GetParam().value;
  EXPECT_FALSE(IsBusy(other));
}

INSTANTIATE_TEST_SUITE_P(Values, BusyMarkerTest,
                         testing::Values(FlagCase{0x40, true}, FlagCase{0x00, false}, FlagCase{0x41, false},
                                         FlagCase{0xC0, false}, FlagCase{'A', false}),
    qj::test::NumberAndPrint());

class SecondBlockFlagTest : public testing::TestWithParam<FlagCase> {};

// Again an exact match: 0x81 and 0xFF have the top bit set and are refused. The second record puts
// the value on both neighbours of byte 29 to catch an index that is off by one.
TEST_P(SecondBlockFlagTest, OnlyExactly0x80AtGeneralByte29) {
  PrinterStatus status{};
  status.general[29] = GetParam().value;
  EXPECT_EQ(HasSecondBlock(status), GetParam().set);
  PrinterStatus other{};
  other.general[28] = GetParam().value;
  other.general[30] = GetParam().value;
  EXPECT_FALSE(HasSecondBlock(other));
}

INSTANTIATE_TEST_SUITE_P(Values, SecondBlockFlagTest,
                         testing::Values(FlagCase{0x80, true}, FlagCase{0x81, false}, FlagCase{0x00, false},
                                         FlagCase{0xFF, false}, FlagCase{0x08, false}),
    qj::test::NumberAndPrint());

// The poll: the fake answers every status request with a scripted report.
class QueryStatusTest : public StatusTest {
 protected:
  // Queues the busy reports first and then, if asked for, one that is ready. Calls add to the
  // queue, so a test can place another reply between two of them.
  void Script(int busyReports, bool endReady) {
    for (int i = 0; i < busyReports; ++i) usb_.AddRead(StatusReportBytes('0', true));
    if (endReady) usb_.AddRead(StatusReportBytes('0', false));
  }
  // Returns the status requests alone, after checking that the wake-up was written first and
  // taking it off. The empty case is guarded because front and erase need an element; EXPECT is
  // used since ASSERT cannot appear in a function that returns a value.
  std::vector<Bytes> Requests() const {
    std::vector<Bytes> requests = usb_.Writes();
    EXPECT_FALSE(requests.empty());
    if (!requests.empty()) {
      EXPECT_EQ(requests.front(), kWakeUp);
      requests.erase(requests.begin());
    }
    return requests;
  }
};

TEST_F(QueryStatusTest, ReadyAtOnceNeedsOneRequestAndNoPollPause) {
  Script(0, true);
  EXPECT_EQ(QueryStatus(port_, session_, StatusKind::kBothBlocks, status_), 0);
  EXPECT_THAT(Requests(), ElementsAre(kRequestBoth));
  EXPECT_EQ(clock_.Sleeps(), PollSleeps(1));
  EXPECT_FALSE(IsBusy(status_));
  EXPECT_EQ(status_.general[0], PatternByte(4));
}

TEST_F(QueryStatusTest, AsksRightAfterTheWakeUpThenEvery500Ms) {
  Script(2, true);
  const std::uint32_t start = clock_.TickCount();
  EXPECT_EQ(QueryStatus(port_, session_, StatusKind::kBothBlocks, status_), 0);
  // The wake-up and the first request share a tick, as nothing waits between them. A round then
  // takes 50 ms before the read and 500 ms before the next request, which gives 550 and 1100.
  EXPECT_THAT(usb_.WriteTimes(), ElementsAre(start, start, start + 550, start + 1100));
  EXPECT_EQ(clock_.Sleeps(), PollSleeps(3));
  EXPECT_FALSE(IsBusy(status_));
}

TEST_F(QueryStatusTest, StillBusyAfterTheLimitGives203AfterTwentyRequests) {
  Script(100, false);
  EXPECT_EQ(QueryStatus(port_, session_, StatusKind::kBothBlocks, status_), kStatusStillBusy);
  // Reports arrive at 50 + 550 k ms; the first past 10,000 ms is the 20th.
  const auto requests = Requests();
  EXPECT_EQ(requests.size(), 20u);
  EXPECT_THAT(requests, Each(kRequestBoth));
  EXPECT_EQ(clock_.Sleeps(), PollSleeps(20));
  EXPECT_EQ(clock_.Elapsed(), 10500u);
  // Running out of time is not a failed exchange, so the code reaches the caller only as the
  // return value and the session stays without an error. The record keeps the last busy report.
  EXPECT_EQ(session_.lastError(), 0);
  EXPECT_TRUE(IsBusy(status_));
}

struct BoundaryCase {
  std::uint32_t firstReplyDelayMs;
  std::size_t requests;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << "first reply after " << c.firstReplyDelayMs << " ms"; }

class BusyLimitTest : public QueryStatusTest, public testing::WithParamInterface<BoundaryCase> {};

// The first report takes extra time to arrive, shifting every later one:
// with 50 ms, the 19th busy report arrives exactly at the limit and the poll
// goes on; with 51 ms it arrives past it and ends the poll.
TEST_P(BusyLimitTest, LimitIsMoreThan10000MsTestedAfterEachBusyReport) {
  Script(100, false);
  // The delay is spent inside the read and not in a sleep, so the list of pauses depends only on
  // the number of requests. With 9950 ms the first report arrives at 50 + 9950 = 10000, which is
  // not past the limit, and a second request follows; with 9951 it arrives at 10001 and the poll
  // ends after one.
  usb_.reads.front().delayMs = GetParam().firstReplyDelayMs;
  EXPECT_EQ(QueryStatus(port_, session_, StatusKind::kBothBlocks, status_), kStatusStillBusy);
  EXPECT_EQ(Requests().size(), GetParam().requests);
  EXPECT_EQ(clock_.Sleeps(), PollSleeps(GetParam().requests));
}

INSTANTIATE_TEST_SUITE_P(Boundary, BusyLimitTest,
                         testing::Values(BoundaryCase{0, 20}, BoundaryCase{50, 20}, BoundaryCase{51, 19},
                                         BoundaryCase{10000, 1}, BoundaryCase{9951, 1},
                                         BoundaryCase{9950, 2}),
                         [](const testing::TestParamInfo<BoundaryCase>& info) {
                           return "FirstReplyAfter" + std::to_string(info.param.firstReplyDelayMs) + "Ms";
                         });

TEST_F(QueryStatusTest, LateReportThatIsNotBusyStillWins) {
  // The 19th busy report arrives at 50 + 18 * 550 = 9950 ms, just early enough for one more
  // request. Its answer comes at 10500 ms, past the limit, but the time is tested only after a
  // busy report, so the ready one is accepted.
  Script(19, true);
  EXPECT_EQ(QueryStatus(port_, session_, StatusKind::kBothBlocks, status_), 0);
  EXPECT_EQ(Requests().size(), 20u);
  EXPECT_EQ(clock_.Elapsed(), 10500u);
}

TEST_F(QueryStatusTest, TickCounterWrapDoesNoHarm) {
  // The counter wraps to zero after 3001 ms, in the pause between the sixth report at 2800 and the
  // next request at 3300. Elapsed time must come from an unsigned difference: a deadline of start
  // + 10000 would wrap to 6999 and look passed at the first busy report.
  VirtualClock clock(0xFFFFFFFFu - 3000u);
  test::ScriptedUsb usb(&clock);
  usb.devices.push_back({test::PrinterIdentification(), "usb:1-1"});
  PrinterPort port(usb, clock, test::kTestVendorId, test::kTestProductId);
  ASSERT_EQ(port.EnumeratePrinters(), 1);
  ASSERT_TRUE(port.OpenPrinter(0));
  for (int i = 0; i < 100; ++i) usb.AddRead(StatusReportBytes('0', true));
  StatusSession session;
  EXPECT_EQ(QueryStatus(port, session, StatusKind::kBothBlocks, status_), kStatusStillBusy);
  // Twenty requests and the wake-up, the same as without a wrap.
  EXPECT_EQ(usb.Writes().size(), 21u);
  EXPECT_EQ(clock.Elapsed(), 10500u);
}

TEST_F(QueryStatusTest, ClosedWritePipeEndsBeforeAnythingIsSent) {
  port_.ClosePrinter();
  Script(0, true);
  // The wake-up is the first thing to need the pipe, so its failure ends the query before a
  // request or a pause.
  EXPECT_EQ(QueryStatus(port_, session_, StatusKind::kBothBlocks, status_), kPortWrongState);
  EXPECT_THAT(usb_.transfers, IsEmpty());
  EXPECT_THAT(clock_.Sleeps(), IsEmpty());
  EXPECT_TRUE(Untouched());
}

TEST_F(QueryStatusTest, FailedWakeUpEndsWithThePortsCode) {
  usb_.writes.push_back({false, 0});
  Script(0, true);
  EXPECT_EQ(QueryStatus(port_, session_, StatusKind::kBothBlocks, status_), kPortTransferFailed);
  // Only the wake-up was attempted; the ready report in the queue is not asked for.
  EXPECT_EQ(usb_.Writes().size(), 1u);
  EXPECT_EQ(usb_.ReadCount(), 0u);
}

struct MidPollFailure {
  const char* name;
  Bytes reply;
  std::int32_t result;
};

void PrintTo(const MidPollFailure& c, std::ostream* os) { *os << c.name; }

class QueryFailureTest : public QueryStatusTest, public testing::WithParamInterface<MidPollFailure> {};

TEST_P(QueryFailureTest, FailureDuringThePollEndsItAtOnce) {
  // Two good busy reports come first, so the bad reply meets a poll already under way. The ready
  // report queued after it would turn the result into 0 if the poll tried again after a failure.
  Script(2, false);
  usb_.AddRead(GetParam().reply);
  Script(0, true);
  EXPECT_EQ(QueryStatus(port_, session_, StatusKind::kBothBlocks, status_), GetParam().result);
  EXPECT_EQ(Requests().size(), 3u);
  EXPECT_EQ(clock_.Sleeps(), PollSleeps(3));
  EXPECT_EQ(usb_.reads.size(), 1u);  // the ready report was never asked for
}

// The first two replies have 128 and 192 bytes instead of 256 and fail in the port. The third has
// the full length and fails only at its header, so its code comes from the session.
INSTANTIATE_TEST_SUITE_P(
    Failures, QueryFailureTest,
    testing::Values(MidPollFailure{"ShortReport", Resized(StatusReportBytes('0', true), 128), kPortTransferFailed},
                    MidPollFailure{"OneBlockReport", StatusReportBytes('1', false), kPortTransferFailed},
                    MidPollFailure{"WrongHeader",
                                   [] {
                                     Bytes r = StatusReportBytes('0', false);
                                     r[0] = 0xE3;
                                     return r;
                                   }(),
                                   kPortWrongState}),
    qj::test::NameMember());

TEST_F(QueryStatusTest, BadKindFailsAfterTheWakeUp) {
  // QueryStatus does not look at the kind before it wakes the printer; GetStatus refuses it
  // afterwards, so the wake-up is the only write.
  EXPECT_EQ(QueryStatus(port_, session_, static_cast<StatusKind>(3), status_), kStatusBadKind);
  EXPECT_THAT(usb_.Writes(), ElementsAre(kWakeUp));
}

TEST_F(QueryStatusTest, OtherKindsArePolledWithTheirOwnRequest) {
  usb_.AddRead(StatusReportBytes('2', true));
  usb_.AddRead(StatusReportBytes('2', false));
  EXPECT_EQ(QueryStatus(port_, session_, StatusKind::kSecondBlock, status_), 0);
  // The kind has to be kept for the second round as well, so both requests end in '2'.
  EXPECT_THAT(Requests(), Each(Bytes{0x1B, 0x56, 0x32, 0x32}));
  EXPECT_EQ(status_.kind, StatusKind::kSecondBlock);
}

TEST_F(QueryStatusTest, WaitUntilAwakePollsBothBlocks) {
  Script(3, true);
  // The caller passes no record and learns only the result. Three busy reports and a ready one
  // take four requests, with the same pauses as QueryStatus.
  EXPECT_EQ(WaitUntilAwake(port_, session_), 0);
  const auto requests = Requests();
  EXPECT_EQ(requests.size(), 4u);
  EXPECT_THAT(requests, Each(kRequestBoth));
  EXPECT_EQ(clock_.Sleeps(), PollSleeps(4));
}

TEST_F(QueryStatusTest, WaitUntilAwakeGivesUpLikeTheQuery) {
  Script(100, false);
  // The time limit is the same as for QueryStatus, so the twentieth busy report ends the wait here
  // too.
  EXPECT_EQ(WaitUntilAwake(port_, session_), kStatusStillBusy);
  EXPECT_EQ(Requests().size(), 20u);
  EXPECT_EQ(session_.lastError(), 0);
}

}  // namespace
}  // namespace qj
