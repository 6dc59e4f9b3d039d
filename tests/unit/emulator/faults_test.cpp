/*
 * Checks that each fault that can be set on the emulated printer strikes where it is told to, and
 * leaves the traffic around it alone. A fault is stored in the printer's behaviour with a trigger
 * made of a step, a kind and a number of matches to let through; some faults add a byte position.
 * The tests set the faults, send frames through Link or write to the printer directly, then
 * compare status, bytes moved, elapsed virtual time and the printer's command log. Loader-mode
 * tests enter that mode before setting faults, so the switch itself is not counted by a trigger.
 * It costs 300 ms, which some time checks include.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "emulator/printer_model.h"
#include "tests/support/case_names.h"
#include "tests/unit/emulator/emulator_test_support.h"
#include "tests/support/virtual_clock.h"

namespace qjemu {
namespace {

using test::Bytes;
using test::ImageStream;
using test::Link;

// An image for DATA2(T) of several blocks.
Bytes Data2Image() {
  // The stream is 15021 bytes: 15 for the text record, 600 records of 25 bytes each, and 6 for the
  // end record. Blocks splits it into three full blocks of 4096 and a padded tail of 2752, so byte
  // 5000 lies in the second block. Nothing is written between offsets 0x106 and 0x1000 of the
  // area, which the corruption test relies on.
  ImageStream image;
  image.Text(test::kData2Start + 0x100, "318D81");
  for (std::uint32_t r = 0; r < 600; ++r) image.Data(test::kData2Start + 0x1000 + r * 16, Bytes(16, static_cast<std::uint8_t>(r)));
  return image.Build();
}

class FaultTest : public testing::Test {
 protected:
  // Replaces the whole set, so earlier faults end and the counts of matches seen start again with
  // the new triggers.
  void SetFaults(const Faults& faults) {
    printer_.Change([&](Behaviour& b) { b.faults = faults; });
  }
  Bytes Status() { return link_.Ask(test::StatusRequest('0'), 256); }
  Bytes Version() { return link_.Ask(test::kVersionRequest, 48); }

  // The order matters: the printer refers to the clock and the link to the printer, and members
  // are built from top to bottom.
  qj::VirtualClock clock_;
  PrinterModel printer_{clock_};
  Link link_{printer_};
};

// ------------------------------------------------------------ reply faults

struct ReplyCase {
  // One request and where the fault should begin. The skip is the number of matching requests
  // answered properly first: with 1, the first of three is right and the other two are struck. The
  // length is that of the full reply, 256 bytes for status and 48 for version.
  std::string name;
  bool loader;
  Step step;
  std::uint32_t skip;
  Bytes request;
  std::uint32_t length;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyFaultTest : public FaultTest, public testing::WithParamInterface<ReplyCase> {
 protected:
  // Version cases run in loader mode. The switch happens before the test sets its faults, and its
  // 300 ms are taken off again where time is checked.
  void SetUp() override {
    if (GetParam().loader) link_.EnterLoader(clock_);
  }
  // Requests three times; returns what each read gave.
  std::vector<Bytes> ThreeRequests(std::vector<IoStatus>* statuses = nullptr) {
    std::vector<Bytes> replies;
    for (int i = 0; i < 3; ++i) {
      // Each reply is read before the next request goes out, so entry i of the result belongs to
      // request i.
      link_.Send(GetParam().request);
      IoStatus status = IoStatus::kOk;
      replies.push_back(link_.Receive(GetParam().length, &status));
      if (statuses != nullptr) statuses->push_back(status);
    }
    return replies;
  }
};

TEST_P(ReplyFaultTest, NoReplyMakesTheReadTimeOut) {
  Faults faults;
  faults.noReply = Trigger{GetParam().step, kAnyKind, GetParam().skip};
  SetFaults(faults);
  std::vector<IoStatus> statuses;
  const auto replies = ThreeRequests(&statuses);
  for (std::size_t i = 0; i < 3; ++i) {
    const bool struck = i >= GetParam().skip;
    EXPECT_EQ(replies[i].size(), struck ? 0u : GetParam().length) << i;
    EXPECT_EQ(statuses[i], struck ? IoStatus::kTimedOut : IoStatus::kOk) << i;
  }
  // Each struck read waits 5000 ms and an answered one takes no time: with a skip of 1, two reads
  // make 10000 ms.
  EXPECT_EQ(clock_.Elapsed() - (GetParam().loader ? 300u : 0u), (3 - GetParam().skip) * 5000u);
  // The trigger counts the requests it let through as well as those it struck, so the count is 3
  // whatever the skip.
  EXPECT_EQ(printer_.behaviour().faults.noReply->seen, 3u);
}

TEST_P(ReplyFaultTest, WrongHeaderFlipsTheLastHeaderByte) {
  Faults faults;
  faults.wrongHeader = Trigger{GetParam().step, kAnyKind, GetParam().skip};
  SetFaults(faults);
  const auto replies = ThreeRequests();
  // The version reply is told by its 48 bytes and ends its header at index 2 with 0x00; the status
  // reply ends it at index 3 with 0x30. Flipping the lowest bit gives 0x01 and 0x31, and the first
  // header byte stays right.
  const std::size_t last = GetParam().length == 48 ? 2 : 3;
  const std::uint8_t right = GetParam().length == 48 ? 0x00 : 0x30;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(replies[i].size(), GetParam().length);
    EXPECT_EQ(replies[i][last], i >= GetParam().skip ? right ^ 0x01 : right) << i;
    EXPECT_EQ(replies[i][0], GetParam().length == 48 ? 0x23 : 0xE4);
  }
}

TEST_P(ReplyFaultTest, ShortReadEndsTheReplyAtTheGivenByte) {
  Faults faults;
  faults.shortRead = ByteFault{Trigger{GetParam().step, kAnyKind, GetParam().skip}, 20};
  SetFaults(faults);
  std::vector<IoStatus> statuses;
  const auto replies = ThreeRequests(&statuses);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(replies[i].size(), i >= GetParam().skip ? 20u : GetParam().length) << i;
    // A cut reply is still a successful read. The reader can tell it by the count of 20 alone.
    EXPECT_EQ(statuses[i], IoStatus::kOk);
  }
  // The rest of a cut reply never comes.
  IoStatus status = IoStatus::kOk;
  EXPECT_TRUE(link_.Receive(GetParam().length, &status).empty());
  EXPECT_EQ(status, IoStatus::kTimedOut);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ReplyFaultTest,
    testing::Values(ReplyCase{"EveryStatusReport", false, Step::kStatusRequest, 0, test::StatusRequest('0'), 256},
                    ReplyCase{"StatusFromTheSecondOn", false, Step::kStatusRequest, 1, test::StatusRequest('0'), 256},
                    ReplyCase{"AnyRequestStatus", false, Step::kAny, 2, test::StatusRequest('0'), 256},
                    ReplyCase{"EveryVersionReport", true, Step::kVersionRequest, 0, test::kVersionRequest, 48},
                    ReplyCase{"VersionAfterTheFirst", true, Step::kVersionRequest, 1, test::kVersionRequest, 48}),
    qj::test::NameMember());

// Both faults wait for version requests. A status request passes untouched and does not even count
// as seen.
TEST_F(FaultTest, ReplyFaultForOneRequestLeavesTheOtherAlone) {
  Faults faults;
  faults.noReply = Trigger{Step::kVersionRequest};
  faults.wrongHeader = Trigger{Step::kVersionRequest};
  SetFaults(faults);
  const Bytes status = Status();
  ASSERT_EQ(status.size(), 256u);
  EXPECT_EQ(status[3], 0x30);
  EXPECT_EQ(printer_.behaviour().faults.noReply->seen, 0u);
}

// An empty reply differs from no reply: the read succeeds at once with 0 bytes, where a missing
// reply would take 5000 ms and time out.
TEST_F(FaultTest, ShortReadAtZeroGivesAnEmptyReplyAtOnce) {
  Faults faults;
  faults.shortRead = ByteFault{Trigger{Step::kStatusRequest}, 0};
  SetFaults(faults);
  IoStatus status = IoStatus::kTimedOut;
  link_.Send(test::StatusRequest('0'));
  EXPECT_TRUE(link_.Receive(256, &status).empty());
  EXPECT_EQ(status, IoStatus::kOk);
  EXPECT_EQ(clock_.Elapsed(), 0u);
}

// ------------------------------------------------------------ write faults

TEST_F(FaultTest, StallMakesEveryWriteTakeTheTimeoutAndFail) {
  Faults faults;
  // A default trigger has no condition, so it matches each write, whatever it carries.
  faults.stall = Trigger{};
  SetFaults(faults);
  const IoResult result = link_.Send(test::kWakeUp);
  EXPECT_EQ(result.status, IoStatus::kTimedOut);
  EXPECT_EQ(result.moved, 0u);
  EXPECT_EQ(clock_.Elapsed(), 5000u);
  EXPECT_TRUE(clock_.Sleeps().empty());
  // Nothing of a stalled write reaches the printer: no command is logged and no byte is counted.
  EXPECT_TRUE(printer_.Commands().empty());
  EXPECT_EQ(printer_.BytesReceived(), 0u);
  SetFaults({});
  EXPECT_EQ(link_.Send(test::kWakeUp).status, IoStatus::kOk);
}

TEST_F(FaultTest, StallOfOneCommandOfOneKind) {
  link_.EnterLoader(clock_);
  Faults faults;
  // Kind 3 is matched by letter f. The prepares for p and t pass and are not counted, which is why
  // the trigger has seen 1 at the end.
  faults.stall = Trigger{Step::kPrepareImage, 3};
  SetFaults(faults);
  EXPECT_EQ(link_.Send(test::Prepare('p')).status, IoStatus::kOk);
  EXPECT_EQ(link_.Send(test::Prepare('t')).status, IoStatus::kOk);
  EXPECT_EQ(link_.Send(test::Prepare('f')).status, IoStatus::kTimedOut);
  EXPECT_EQ(printer_.Commands().size(), 3u);  // enter loader, prepare p, prepare t
  EXPECT_EQ(printer_.behaviour().faults.stall->seen, 1u);
}

TEST_F(FaultTest, StallOfTheImageDataOfTheSecondImage) {
  link_.EnterLoader(clock_);
  Faults faults;
  // The skip counts images, not writes: all four blocks of the first image pass as one match, and
  // the stall begins with the first block of the second.
  faults.stall = Trigger{Step::kImageData, 1, 1};
  SetFaults(faults);
  const Bytes image = Data2Image();
  link_.SendImage('t', image, clock_);
  EXPECT_EQ(printer_.Commands().back().image, ImageOutcome::kAccepted);
  const std::uint64_t before = clock_.Elapsed();
  link_.Send(test::Prepare('t'));
  link_.Send(test::Start('t'));
  EXPECT_EQ(link_.Send(test::Blocks(image)[0]).status, IoStatus::kTimedOut);
  EXPECT_EQ(clock_.Elapsed() - before, 5000u);
  EXPECT_EQ(printer_.Commands().back().imageBytes, 0u);
}

// The last argument of Write is the writer's own time bound. The stall lasts exactly that long,
// 117000 ms, instead of the 5000 ms of a write without one.
TEST_F(FaultTest, AStalledWriteTakesTheBoundItsWriterGives) {
  Faults faults;
  faults.stall = Trigger{};
  SetFaults(faults);
  const IoResult result = printer_.Write(printer_.Generation(), test::kWakeUp.data(), 4, 117000);
  EXPECT_EQ(result.status, IoStatus::kTimedOut);
  EXPECT_EQ(clock_.Elapsed(), 117000u);
}

// The hold is how long the printer keeps the block, the bound how long the writer will wait. A
// hold below the bound succeeds after the hold; one equal to or above it times out after the
// bound, as with 5000 against 5000.
struct SlowBlockCase {
  const char* name;
  std::uint32_t holdMs;
  std::uint32_t boundMs;
  IoStatus status;
  std::uint64_t elapsedMs;  // for the held block
};

void PrintTo(const SlowBlockCase& c, std::ostream* os) { *os << c.name; }

class SlowBlockTest : public FaultTest, public testing::WithParamInterface<SlowBlockCase> {};

// The block that carries the byte is held; the blocks around it are not. A
// hold that reaches the write's bound times it out with nothing taken.
TEST_P(SlowBlockTest, TheBlockThatCarriesTheByteIsHeld) {
  const SlowBlockCase& c = GetParam();
  link_.EnterLoader(clock_);
  Faults faults;
  // Byte 5000 is counted from the start of the image. Block 0 carries bytes 0 to 4095 and passes
  // at once; block 1 carries bytes 4096 to 8191 and is held.
  faults.slowBlock = SlowBlock{ByteFault{Trigger{Step::kImageData, 1}, 5000}, c.holdMs};
  SetFaults(faults);
  const Bytes image = Data2Image();
  const auto blocks = test::Blocks(image);
  ASSERT_GE(blocks.size(), 3u);
  link_.Send(test::Prepare('t'));
  link_.Send(test::Start('t'));
  std::vector<std::uint64_t> took;
  std::vector<IoStatus> statuses;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint64_t before = clock_.Elapsed();
    statuses.push_back(printer_.Write(printer_.Generation(), blocks[i].data(), 4096, c.boundMs).status);
    took.push_back(clock_.Elapsed() - before);
  }
  EXPECT_EQ(statuses, (std::vector<IoStatus>{IoStatus::kOk, c.status}));
  EXPECT_EQ(took, (std::vector<std::uint64_t>{0, c.elapsedMs}));
  // A held block that timed out was not taken; the one after a held block
  // that completed is not held.
  EXPECT_EQ(printer_.Commands().back().imageBytes, c.status == IoStatus::kOk ? 2u * 4096 : 4096u);
  if (c.status == IoStatus::kOk) {
    const std::uint64_t before = clock_.Elapsed();
    // The third block must be a full one, as 4096 bytes are read from it. The image is long enough
    // for three.
    EXPECT_EQ(printer_.Write(printer_.Generation(), blocks[2].data(), 4096, c.boundMs).status, IoStatus::kOk);
    EXPECT_EQ(clock_.Elapsed(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Holds, SlowBlockTest,
                         testing::Values(SlowBlockCase{"WithinTheBound", 8000, 120000, IoStatus::kOk, 8000},
                                         SlowBlockCase{"PastTheBound", 130000, 120000, IoStatus::kTimedOut, 120000},
                                         SlowBlockCase{"ReachingTheBound", 5000, 5000, IoStatus::kTimedOut, 5000}),
                         [](const testing::TestParamInfo<SlowBlockCase>& info) { return std::string(info.param.name); });

// The cut's position counts from the start of the image for image data, but from the start of the
// whole OUT stream for a trigger on any step. The block and moved fields say where that lands.
struct ShortWriteCase {
  std::string name;
  ByteFault fault;
  std::size_t block;       // which image block is cut
  std::uint32_t moved;     // bytes that block moves
};

void PrintTo(const ShortWriteCase& c, std::ostream* os) { *os << c.name; }

class ShortWriteTest : public FaultTest, public testing::WithParamInterface<ShortWriteCase> {};

TEST_P(ShortWriteTest, WriteReportsTheBytesBeforeTheCut) {
  link_.EnterLoader(clock_);
  Faults faults;
  faults.shortWrite = GetParam().fault;
  SetFaults(faults);
  const Bytes image = Data2Image();
  link_.Send(test::Prepare('t'));
  link_.Send(test::Start('t'));
  const std::vector<Bytes> blocks = test::Blocks(image);
  // Stops with the cut block, so the last log entry holds exactly the bytes up to the cut.
  for (std::size_t i = 0; i <= GetParam().block; ++i) {
    const IoResult result = link_.Send(blocks[i]);
    // The write itself succeeds; a short count is the sign of the cut.
    EXPECT_EQ(result.status, IoStatus::kOk);
    EXPECT_EQ(result.moved, i == GetParam().block ? GetParam().moved : 4096u) << i;
  }
  EXPECT_EQ(printer_.Commands().back().imageBytes, GetParam().block * 4096u + GetParam().moved);
  EXPECT_EQ(clock_.Elapsed(), 300u);  // the re-enumeration only
}

// The third case cuts at 12287. Block 2 starts at 8192, so 4095 of its bytes move, one less than
// all. The second case cuts at a block's first byte, so the block before it passes whole and this
// one moves 0.
INSTANTIATE_TEST_SUITE_P(
    Places, ShortWriteTest,
    testing::Values(ShortWriteCase{"InTheFirstBlock", {{Step::kImageData, 1}, 1000}, 0, 1000},
                    ShortWriteCase{"AtTheSecondBlocksStart", {{Step::kImageData, kAnyKind}, 4096}, 1, 0},
                    ShortWriteCase{"InTheThirdBlock", {{Step::kImageData, 1}, 3 * 4096 - 1}, 2, 4095},
                    // The OUT stream so far: enter loader, prepare and start (12 bytes).
                    ShortWriteCase{"AtAStreamPosition", {{Step::kAny}, 12 + 4096 + 10}, 1, 10}),
    qj::test::NameMember());

// The two bytes taken do not stay in the parser: they count as one protocol violation, and the
// wake-up after them is read as a fresh command instead of as the rest of the old one.
TEST_F(FaultTest, ShortWriteOfACommandDropsItAsPartial) {
  Faults faults;
  faults.shortWrite = ByteFault{Trigger{Step::kStatusRequest}, 2};
  SetFaults(faults);
  const IoResult result = link_.Send(test::StatusRequest('0'));
  EXPECT_EQ(result.status, IoStatus::kOk);
  EXPECT_EQ(result.moved, 2u);
  EXPECT_TRUE(printer_.Commands().empty());
  EXPECT_EQ(printer_.ProtocolViolations(), 1u);
  EXPECT_EQ(link_.Send(test::kWakeUp).moved, 4u);
  EXPECT_EQ(printer_.Commands().size(), 1u);
}

// The trigger wants kind 3 while letter t sends kind 1, so the image goes through whole and is
// accepted.
TEST_F(FaultTest, ShortWriteOfAnotherKindDoesNotStrike) {
  link_.EnterLoader(clock_);
  Faults faults;
  faults.shortWrite = ByteFault{Trigger{Step::kImageData, 3}, 100};
  SetFaults(faults);
  link_.SendImage('t', Data2Image(), clock_);
  EXPECT_EQ(printer_.Commands().back().image, ImageOutcome::kAccepted);
}

TEST_F(FaultTest, DisconnectInTheImageTakesThePrinterOffTheBus) {
  link_.EnterLoader(clock_);
  // Kept because Link asks for the current generation on each call. The writes and reads below
  // must go on using the one that was open when the printer left.
  const std::uint32_t generation = printer_.Generation();
  Faults faults;
  faults.disconnect = ByteFault{Trigger{Step::kImageData, 1}, 5000};
  SetFaults(faults);
  const Bytes image = Data2Image();
  link_.Send(test::Prepare('t'));
  link_.Send(test::Start('t'));
  const std::vector<Bytes> blocks = test::Blocks(image);
  EXPECT_EQ(link_.Send(blocks[0]).status, IoStatus::kOk);
  const IoResult cut = printer_.Write(generation, blocks[1].data(), 4096);
  EXPECT_EQ(cut.status, IoStatus::kNoDevice);
  // 904 bytes of the second block arrived before the cut. Unlike a timed-out write, a disconnected
  // one reports what it had moved.
  EXPECT_EQ(cut.moved, 5000u - 4096u);
  EXPECT_FALSE(printer_.Present());
  EXPECT_EQ(printer_.Write(generation, test::kResetLoader.data(), 4).status, IoStatus::kNoDevice);
  Bytes reply(48);
  EXPECT_EQ(printer_.Read(generation, reply.data(), 48).status, IoStatus::kNoDevice);
  // A re-enumerating printer would be back after 300 ms. This one stays away for a whole minute,
  // until it is plugged in again.
  clock_.Sleep(60000);
  EXPECT_FALSE(printer_.Present());
  EXPECT_EQ(printer_.Commands().back().image, ImageOutcome::kInterrupted);
  // The area is erased throughout: none of the 5000 bytes received has been stored in it.
  EXPECT_EQ(printer_.AreaBytes(1), Bytes(0x40000, 0xFF));

  // Power on again: normal mode, a new generation, the memory as it was left.
  printer_.Plug();
  EXPECT_TRUE(printer_.Present());
  EXPECT_EQ(printer_.Generation(), generation + 1);
  EXPECT_EQ(printer_.mode(), Mode::kNormal);
  EXPECT_EQ(printer_.Versions().versions[0], "316F80");
}

TEST_F(FaultTest, DisconnectAtAStreamPositionCutsTheWriteThere) {
  Faults faults;
  // Position 6 is 4 bytes of wake-up plus 2 of the status request, so the first write passes whole
  // and the second moves 2 bytes.
  faults.disconnect = ByteFault{Trigger{Step::kAny}, 6};
  SetFaults(faults);
  EXPECT_EQ(link_.Send(test::kWakeUp).status, IoStatus::kOk);
  const std::uint32_t generation = printer_.Generation();
  const IoResult cut = printer_.Write(generation, test::StatusRequest('0').data(), 4);
  EXPECT_EQ(cut.status, IoStatus::kNoDevice);
  EXPECT_EQ(cut.moved, 2u);
  EXPECT_EQ(printer_.BytesReceived(), 6u);
  EXPECT_FALSE(printer_.Present());
}

// ----------------------------------------------------------- state faults

TEST_F(FaultTest, BusyForeverIgnoresTheBusyTime) {
  printer_.Change([](Behaviour& b) {
    b.busyAfterWakeUpMs = 0;
    b.faults.busyForever = true;
  });
  EXPECT_EQ(Status()[5], 0x40);
  link_.Send(test::kWakeUp);
  clock_.Sleep(3600000);
  EXPECT_EQ(Status()[5], 0x40);
  printer_.Change([](Behaviour& b) { b.faults.busyForever = false; });
  EXPECT_EQ(Status()[5], 0x00);
}

struct PanelCase {
  std::string name;
  BlockStatus first;
  BlockStatus second;
  bool secondInUse;
};

void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

class PanelStateTest : public FaultTest, public testing::WithParamInterface<PanelCase> {};

// The first block's six bytes are at 128 and the second's at 192 in the status report; byte 33 is
// 0x80 when the second is in use. The second block's bytes are reported even when it is not in
// use, and values are passed on without any check, as the last case shows.
TEST_P(PanelStateTest, PrintingAndErrorBytesPerBlock) {
  const PanelCase& c = GetParam();
  printer_.Change([&](Behaviour& b) {
    b.firstBlock = c.first;
    b.secondBlock = c.second;
    b.secondBlockInUse = c.secondInUse;
  });
  const Bytes report = Status();
  EXPECT_EQ(Bytes(report.begin() + 128, report.begin() + 134), Bytes(c.first.begin(), c.first.end()));
  EXPECT_EQ(Bytes(report.begin() + 192, report.begin() + 198), Bytes(c.second.begin(), c.second.end()));
  EXPECT_EQ(report[33], c.secondInUse ? 0x80 : 0x00);
}

INSTANTIATE_TEST_SUITE_P(Blocks, PanelStateTest,
                         testing::Values(PanelCase{"FirstPrinting", kPrinting, kIdle, false},
                                         PanelCase{"SecondPrinting", kIdle, kPrinting, true},
                                         PanelCase{"FirstError", ErrorStatus(0x05), kIdle, false},
                                         PanelCase{"SecondErrorUnused", kIdle, ErrorStatus(0x10), false},
                                         PanelCase{"AnyBytes", {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}, true}),
                         qj::test::NameMember());

TEST_F(FaultTest, CorruptedByteAfterReceptionSpoilsTheChecksumOnly) {
  link_.EnterLoader(clock_);
  Faults faults;
  // Each entry is an address and a mask that is XORed into the byte there. The first address lies
  // in the part of DATA2(T) that the image leaves erased, so 0xFF becomes 0xFB.
  faults.corruptions = {{0x0F0201, 0x04}, {0x170000, 0xFF}};
  SetFaults(faults);
  const Bytes image = Data2Image();
  link_.SendImage('t', image, clock_);
  std::vector<std::uint8_t> area = printer_.AreaBytes(1);
  EXPECT_EQ(area[0x201], 0xFF ^ 0x04);
  // Puts the byte right in the copy, which gives the checksum the area would have without the
  // fault.
  area[0x201] = 0xFF;
  const std::uint16_t clean = test::ReferenceChecksum(area);
  const VersionInfo info = printer_.Versions();
  EXPECT_EQ(info.versions[1], "318D81");
  // The low byte of the word at 0x200 lost 4.
  EXPECT_EQ(info.checksums[1], static_cast<std::uint16_t>(clean - 4));
  // The DATA3(F) corruption waits for an image of its own area.
  ASSERT_EQ(printer_.behaviour().faults.corruptions.size(), 1u);
  EXPECT_EQ(printer_.behaviour().faults.corruptions[0].address, 0x170000u);
  // Applied once: the next image of DATA2(T) is clean.
  link_.SendImage('t', image, clock_);
  EXPECT_EQ(printer_.Versions().checksums[1], clean);
}

// The time of a write is its size divided by the link's speed: 4096 bytes at 4096 per second take
// 1000 ms. At 300 per second, 75 writes of 4 bytes must add exactly 1000 ms. Rounding each write
// down to 13 ms would give 975, so the fractions have to be carried from one write to the next.
TEST_F(FaultTest, SlowLinkMakesWritesTakeTimeExactly) {
  printer_.Change([](Behaviour& b) { b.faults.linkBytesPerSecond = 4096; });
  link_.Send(Bytes(4096, 0));
  EXPECT_EQ(clock_.Elapsed(), 1000u);
  printer_.Change([](Behaviour& b) { b.faults.linkBytesPerSecond = 300; });
  link_.Send(test::kWakeUp);  // 4 bytes: 13.33 ms
  for (int i = 0; i < 74; ++i) link_.Send(test::kWakeUp);
  EXPECT_EQ(clock_.Elapsed(), 2000u);  // 300 bytes in all: one second
  EXPECT_TRUE(clock_.Sleeps().empty());
}

// The delay is exact to the millisecond: still away after 8999 ms and present at 9000.
TEST_F(FaultTest, ReEnumerationDelayIsTakenFromTheBehaviour) {
  printer_.Change([](Behaviour& b) { b.reEnumerationMs = 9000; });
  link_.Send(test::kEnterLoader);
  clock_.Sleep(8999);
  EXPECT_FALSE(printer_.Present());
  clock_.Sleep(1);
  EXPECT_TRUE(printer_.Present());
}

}  // namespace
}  // namespace qjemu
