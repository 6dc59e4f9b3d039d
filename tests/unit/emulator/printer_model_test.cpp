/*
 * Exercises the model printer's command handling outside image data: status reports, busy time,
 * replies, mode switches, refused commands, the log and use from two threads. Commands go in
 * through a Link and replies come back through it, while the test reads the results from the
 * printer itself. Time comes from a virtual clock except in the thread test, so limits can be
 * checked to the millisecond. A mode switch takes the printer off the bus for a while and gives it
 * a new generation, after which a pipe of the old one keeps failing.
 */
#include "emulator/printer_model.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/unit/emulator/emulator_test_support.h"
#include "tests/support/virtual_clock.h"

namespace qjemu {
namespace {

using test::Bytes;
using test::Link;

// The clock has to be declared before the printer and the printer before the link, as each is
// built from the one before. Derived fixtures hand their own configuration to the constructor.
class PrinterModelTest : public testing::Test {
 protected:
  explicit PrinterModelTest(PrinterConfig config = {}) : printer_(clock_, std::move(config)), link_(printer_) {}

  Bytes Status(std::uint8_t k = '0') {
    // Kind '0' returns both status blocks, 128 + 64 + 64 = 256 bytes; the others return one block,
    // 128 + 64 = 192.
    return link_.Ask(test::StatusRequest(k), k == '0' ? 256 : 192);
  }

  // Starting at 1000 and not at 0 lets the log test tell a recorded tick from an unset one.
  qj::VirtualClock clock_{1000};
  PrinterModel printer_;
  Link link_;
};

TEST_F(PrinterModelTest, StartsInNormalModeOnTheBusWithTheOldVersions) {
  EXPECT_EQ(printer_.mode(), Mode::kNormal);
  EXPECT_TRUE(printer_.Present());
  EXPECT_EQ(printer_.Generation(), 1u);
  const VersionInfo info = printer_.Versions();
  EXPECT_EQ(info.versions[0], "316F80");
  EXPECT_EQ(info.versions[1], "318D80");
  EXPECT_EQ(info.versions[2], "B30");
  EXPECT_EQ(info.checksums[0], 0xA1AA);
  EXPECT_EQ(info.checksums[1], 0xA3A8);
  EXPECT_EQ(info.checksums[2], 0x9DA6);
}

class ConfiguredPrinterTest : public PrinterModelTest {
 protected:
  // Static because it is called while the base class is still to be constructed, when no member
  // may be used.
  static PrinterConfig Config() {
    PrinterConfig config;
    config.serial = "ABCDEFGHIJKLMNOPQRSTUVWX";  // 24 characters, no terminator
    config.behaviour.secondBlockInUse = true;
    config.behaviour.firstBlock = kPrinting;
    config.behaviour.secondBlock = ErrorStatus(0x2A);
    return config;
  }
  ConfiguredPrinterTest() : PrinterModelTest(Config()) {}
};

TEST_F(ConfiguredPrinterTest, StatusReportCarriesSerialFlagAndBlocks) {
  // The head takes 128 bytes, with the requested kind at 3, a flag for the second block at 33 and
  // the serial from 40 to 63. Blocks follow at 128 and 192. A report with one block puts it at 128
  // whichever block it is.
  const Bytes both = Status('0');
  ASSERT_EQ(both.size(), 256u);
  EXPECT_EQ(Bytes(both.begin(), both.begin() + 4), (Bytes{0xE4, 0x56, 0x32, 0x30}));
  EXPECT_EQ(both[5], 0x00);
  EXPECT_EQ(both[33], 0x80);
  EXPECT_EQ(std::string(both.begin() + 40, both.begin() + 64), "ABCDEFGHIJKLMNOPQRSTUVWX");
  EXPECT_EQ(Bytes(both.begin() + 128, both.begin() + 134), (Bytes{0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(both.begin() + 192, both.begin() + 198), (Bytes{0, 0, 0, 0x2A, 0, 0}));

  const Bytes first = Status('1');
  ASSERT_EQ(first.size(), 192u);
  EXPECT_EQ(first[3], 0x31);
  EXPECT_EQ(Bytes(first.begin() + 128, first.begin() + 134), (Bytes{0, 1, 0, 0, 0, 0}));
  const Bytes second = Status('2');
  ASSERT_EQ(second.size(), 192u);
  EXPECT_EQ(second[3], 0x32);
  // The error block that stood at 192 in the full report has moved to 128 here.
  EXPECT_EQ(Bytes(second.begin() + 128, second.begin() + 134), (Bytes{0, 0, 0, 0x2A, 0, 0}));
  EXPECT_EQ(printer_.StatusRequests(), 3u);
  EXPECT_EQ(printer_.ProtocolViolations(), 0u);
}

TEST_F(ConfiguredPrinterTest, ReportedSerialReplacesTheIdentitysFromTheNextReportOn) {
  // Any bytes, a zero among them; more than 24 are cut, fewer zero-padded.
  const std::string odd("A\0\xFF%s\r\n" "0123456789ABCDEFGHIJKLMNOP", 32);
  printer_.Change([&](Behaviour& b) { b.reportedSerial = odd; });
  const Bytes both = Status('0');
  EXPECT_EQ(std::string(both.begin() + 40, both.begin() + 64), odd.substr(0, 24));
  // The byte after the field stays zero, so the 32-byte serial was cut at 24 and did not spill
  // over.
  EXPECT_EQ(both[64], 0x00);

  printer_.Change([](Behaviour& b) { b.reportedSerial = "S1"; });
  const Bytes shorter = Status('1');
  EXPECT_EQ(std::string(shorter.begin() + 40, shorter.begin() + 64), std::string("S1") + std::string(22, '\0'));

  printer_.Change([](Behaviour& b) { b.reportedSerial.reset(); });
  const Bytes back = Status('0');
  EXPECT_EQ(std::string(back.begin() + 40, back.begin() + 64), "ABCDEFGHIJKLMNOPQRSTUVWX");
  // The override lives in the behaviour and is dropped again by reset; the configured serial was
  // not changed by it.
  EXPECT_EQ(printer_.config().serial, "ABCDEFGHIJKLMNOPQRSTUVWX");
}

TEST_F(PrinterModelTest, RepliesCostNoTimeAndTheToolsSleepsStayItsOwn) {
  Status();
  link_.Send(test::kWakeUp);
  // The virtual clock moves only when something makes it move, so 0 means the model charged
  // nothing for either command. Sleeps lists the sleeps asked of the clock, which must come from
  // the caller alone.
  EXPECT_EQ(clock_.Elapsed(), 0u);
  EXPECT_TRUE(clock_.Sleeps().empty());
}

struct BusyCase {
  std::uint32_t busyMs;
  std::uint32_t after;  // ms after the wake-up
  bool busy;
};

void PrintTo(const BusyCase& c, std::ostream* os) {
  *os << c.after << " ms after the wake-up, busy for " << c.busyMs << " ms";
}

class BusyTimeTest : public PrinterModelTest, public testing::WithParamInterface<BusyCase> {};

// The busy span includes its start and excludes its end: with 1500 ms the marker is set at 1499
// and gone at 1500. A span of 0 is never busy, not even at the moment of the wake-up.
TEST_P(BusyTimeTest, BusyMarkerForTheConfiguredTimeAfterTheWakeUp) {
  printer_.Change([](Behaviour& b) { b.busyAfterWakeUpMs = GetParam().busyMs; });
  link_.Send(test::kWakeUp);
  clock_.Sleep(GetParam().after);
  EXPECT_EQ(Status()[5], GetParam().busy ? 0x40 : 0x00);
}

INSTANTIATE_TEST_SUITE_P(Times, BusyTimeTest,
                         testing::Values(BusyCase{1500, 0, true}, BusyCase{1500, 1499, true},
                                         BusyCase{1500, 1500, false}, BusyCase{1500, 60000, false},
                                         BusyCase{0, 0, false}),
    qj::test::NumberAndPrint());

TEST_F(PrinterModelTest, EachWakeUpStartsTheBusyTimeAgainAndNoWakeUpMeansIdle) {
  printer_.Change([](Behaviour& b) { b.busyAfterWakeUpMs = 1000; });
  EXPECT_EQ(Status()[5], 0x00);
  link_.Send(test::kWakeUp);
  clock_.Sleep(800);
  link_.Send(test::kWakeUp);
  clock_.Sleep(800);
  // 1600 ms after the first wake-up but only 800 after the second, so the marker proves that the
  // span of 1000 started again. The next 200 ms reach its end exactly.
  EXPECT_EQ(Status()[5], 0x40);
  clock_.Sleep(200);
  EXPECT_EQ(Status()[5], 0x00);
}

TEST_F(PrinterModelTest, ReadWithoutReplyTakesTheTimeoutAndFails) {
  IoStatus status = IoStatus::kOk;
  EXPECT_TRUE(link_.Receive(48, &status).empty());
  EXPECT_EQ(status, IoStatus::kTimedOut);
  // The failed read moves the clock by the whole timeout, yet does not show up among the sleeps,
  // which keeps those two kinds of waiting apart.
  EXPECT_EQ(clock_.Elapsed(), kTransferTimeoutMs);
  EXPECT_EQ(kTransferTimeoutMs, 5000u);
  EXPECT_TRUE(clock_.Sleeps().empty());
}

TEST_F(PrinterModelTest, ReplyIsReadInPiecesUntilTheNextCommand) {
  link_.Send(test::StatusRequest('0'));
  Bytes pieces = link_.Receive(100);
  EXPECT_EQ(pieces.size(), 100u);
  // Asking for more than is left is no error: 256 - 100 = 156 bytes come back as a short read.
  const Bytes rest = link_.Receive(1000);
  EXPECT_EQ(rest.size(), 156u);
  pieces.insert(pieces.end(), rest.begin(), rest.end());
  // A fresh report must match the pieces, which holds because nothing changed the state in
  // between.
  EXPECT_EQ(pieces, Status('0'));

  link_.Send(test::StatusRequest('1'));
  EXPECT_EQ(link_.Receive(10).size(), 10u);
  link_.Send(test::kWakeUp);  // drops the rest of the unread reply
  IoStatus status = IoStatus::kOk;
  // 182 is what would be left of the 192 bytes after reading 10. The read times out, so no
  // leftover of an old reply can be taken for the answer to a later command.
  EXPECT_TRUE(link_.Receive(182, &status).empty());
  EXPECT_EQ(status, IoStatus::kTimedOut);
}

// A transport that hands replies over unasked asks whether one waits, and
// never reads into the transfer timeout.
TEST_F(PrinterModelTest, AReplyIsPendingFromItsRequestUntilItIsReadWhole) {
  EXPECT_FALSE(printer_.ReplyPending());
  link_.Send(test::kWakeUp);
  EXPECT_FALSE(printer_.ReplyPending()) << "a wake-up has no reply";
  link_.Send(test::StatusRequest('0'));
  EXPECT_TRUE(printer_.ReplyPending());
  link_.Receive(100);
  EXPECT_TRUE(printer_.ReplyPending()) << "156 bytes are still to come";
  link_.Receive(156);
  EXPECT_FALSE(printer_.ReplyPending());
  link_.Send(test::StatusRequest('1'));
  link_.Send(test::kWakeUp);
  EXPECT_FALSE(printer_.ReplyPending()) << "the next command drops an unread reply";
  EXPECT_TRUE(clock_.Sleeps().empty());
}

TEST_F(PrinterModelTest, SeveralCommandsInOneWriteAreAllTaken) {
  Bytes both = test::kWakeUp;
  const Bytes status = test::StatusRequest('2');
  both.insert(both.end(), status.begin(), status.end());
  // A write is split into commands of four bytes, and both are logged in the order sent.
  EXPECT_EQ(link_.Send(both).moved, 8u);
  EXPECT_EQ(link_.Receive(192).size(), 192u);
  ASSERT_EQ(printer_.Commands().size(), 2u);
  EXPECT_EQ(printer_.Commands()[0].command, Command::kWakeUp);
  EXPECT_EQ(printer_.Commands()[1].command, Command::kStatusRequest);
}

// ------------------------------------------------------------ mode switches

TEST_F(PrinterModelTest, SwitchIntoLoaderModeIsAReEnumeration) {
  const std::uint32_t before = printer_.Generation();
  EXPECT_EQ(link_.Send(test::kEnterLoader).status, IoStatus::kOk);
  // The mode changes at once, while the device itself is gone until the re-enumeration time has
  // passed.
  EXPECT_EQ(printer_.mode(), Mode::kLoader);
  EXPECT_FALSE(printer_.Present());
  // A pipe of the old generation fails at once, with no time taken.
  Bytes reply(48);
  // Called on the printer directly so that the generation can be chosen by hand.
  EXPECT_EQ(printer_.Write(before, test::kVersionRequest.data(), 4).status, IoStatus::kNoDevice);
  EXPECT_EQ(printer_.Read(before, reply.data(), 48).status, IoStatus::kNoDevice);
  // A missing device fails at once; waiting for the 5000 ms timeout would show here.
  EXPECT_EQ(clock_.Elapsed(), 0u);
  // Both sides of the default 300 ms are checked: absent after 299, present after one more.
  clock_.Sleep(299);
  EXPECT_FALSE(printer_.Present());
  clock_.Sleep(1);
  EXPECT_TRUE(printer_.Present());
  const std::uint32_t after = printer_.Generation();
  EXPECT_EQ(after, before + 1);
  // The return of the device does not revive the old generation. Whoever held it has to open the
  // device anew.
  EXPECT_EQ(printer_.Write(before, test::kVersionRequest.data(), 4).status, IoStatus::kNoDevice);
  EXPECT_EQ(printer_.Write(after, test::kVersionRequest.data(), 4).status, IoStatus::kOk);
  EXPECT_EQ(printer_.Read(after, reply.data(), 48).moved, 48u);
  EXPECT_EQ(reply[0], 0x23);
}

TEST_F(PrinterModelTest, ResetLoaderModeReEnumeratesBackIntoNormalMode) {
  // Set before the first switch, so it applies to both. EnterLoader has to wait out the longer
  // time too, which the next check confirms.
  printer_.Change([](Behaviour& b) { b.reEnumerationMs = 1200; });
  link_.EnterLoader(clock_);
  ASSERT_TRUE(printer_.Present());
  link_.Send(test::kResetLoader);
  EXPECT_EQ(printer_.mode(), Mode::kNormal);
  clock_.Sleep(1199);
  EXPECT_FALSE(printer_.Present());
  clock_.Sleep(1);
  EXPECT_TRUE(printer_.Present());
  // Generation 1 at the start, 2 in loader mode, 3 back in normal mode; returning to a mode does
  // not bring its old number back.
  EXPECT_EQ(printer_.Generation(), 3u);
  EXPECT_EQ(Status().size(), 256u);
  EXPECT_EQ(printer_.ProtocolViolations(), 0u);
}

TEST_F(PrinterModelTest, BytesAfterAModeSwitchInTheSameWriteAreLost) {
  Bytes write = test::kEnterLoader;
  write.insert(write.end(), test::kVersionRequest.begin(), test::kVersionRequest.end());
  // All eight bytes count as moved although the last four are never acted on, so the byte count is
  // no proof that a command was taken.
  EXPECT_EQ(link_.Send(write).moved, 8u);
  clock_.Sleep(300);
  ASSERT_EQ(printer_.Commands().size(), 1u);
  IoStatus status = IoStatus::kOk;
  link_.Receive(48, &status);
  // The link works again after the 300 ms, so the failure is a timeout for want of a reply and not
  // a missing device.
  EXPECT_EQ(status, IoStatus::kTimedOut);
}

// ----------------------------------------------------- commands out of mode

struct OutOfModeCase {
  std::string name;
  bool loader;
  Bytes frame;
  Command command;
};

void PrintTo(const OutOfModeCase& c, std::ostream* os) { *os << c.name; }

class OutOfModeTest : public PrinterModelTest, public testing::WithParamInterface<OutOfModeCase> {};

// The state is recorded after the possible switch to loader mode, so the later comparisons show
// the effect of the one refused command. The violation count of 1 also proves that the switch
// itself caused none.
TEST_P(OutOfModeTest, IsLoggedCountedAndGetsNoReply) {
  const OutOfModeCase& c = GetParam();
  if (c.loader) link_.EnterLoader(clock_);
  const Mode mode = printer_.mode();
  const std::uint32_t generation = printer_.Generation();
  const VersionInfo versions = printer_.Versions();
  EXPECT_EQ(link_.Send(c.frame).moved, 4u);
  const ReceivedCommand last = printer_.Commands().back();
  EXPECT_EQ(last.command, c.command);
  EXPECT_FALSE(last.accepted);
  EXPECT_EQ(printer_.ProtocolViolations(), 1u);
  EXPECT_EQ(printer_.mode(), mode);
  EXPECT_EQ(printer_.Generation(), generation);
  // Catches a refused prepare that erases anyway, since that would turn a version into 0xFF bytes.
  EXPECT_EQ(printer_.Versions().versions, versions.versions);
  IoStatus status = IoStatus::kOk;
  EXPECT_TRUE(link_.Receive(256, &status).empty());
  EXPECT_EQ(status, IoStatus::kTimedOut);
  // The printer goes on taking commands.
  const Bytes next = c.loader ? test::kVersionRequest : test::StatusRequest('0');
  // A refused command must not block the pipe. The read asks for 256 bytes in both modes but gets
  // 48 in loader mode, where the reply is the version report.
  EXPECT_EQ(link_.Ask(next, 256).size(), c.loader ? 48u : 256u);
}

// A known command with a wrong argument keeps its type, as with status kind '3' or prepare letter
// 'x'. A nonzero last byte on a command that takes no argument makes it unknown instead.
INSTANTIATE_TEST_SUITE_P(
    Commands, OutOfModeTest,
    testing::Values(
        OutOfModeCase{"VersionRequestInNormalMode", false, test::kVersionRequest, Command::kVersionRequest},
        OutOfModeCase{"ResetInNormalMode", false, test::kResetLoader, Command::kResetLoaderMode},
        OutOfModeCase{"PrepareInNormalMode", false, test::Prepare('p'), Command::kPrepareImage},
        OutOfModeCase{"StatusKindThree", false, test::StatusRequest('3'), Command::kStatusRequest},
        OutOfModeCase{"UnknownInNormalMode", false, {0x1B, 0x41, 0x42, 0x43}, Command::kUnknown},
        OutOfModeCase{"VersionRequestWithParameter", false, {0x1B, 0x56, 0x23, 0x01}, Command::kUnknown},
        OutOfModeCase{"StatusRequestInLoaderMode", true, test::StatusRequest('0'), Command::kStatusRequest},
        OutOfModeCase{"WakeUpInLoaderMode", true, test::kWakeUp, Command::kWakeUp},
        OutOfModeCase{"EnterInLoaderMode", true, test::kEnterLoader, Command::kEnterLoaderMode},
        OutOfModeCase{"PrepareKindTwo", true, test::Prepare('c'), Command::kPrepareImage},
        OutOfModeCase{"PrepareUnknownLetter", true, test::Prepare('x'), Command::kPrepareImage},
        OutOfModeCase{"EnterWithParameter", true, {0x1B, 0x66, 0x67, 0x01}, Command::kUnknown},
        OutOfModeCase{"UnknownInLoaderMode", true, {0x1B, 0x00, 0x00, 0x00}, Command::kUnknown}),
    qj::test::NameMember());

// The three bytes are not kept to be completed by the next write; otherwise the status request
// that follows would be read one byte out of step.
TEST_F(PrinterModelTest, PartialCommandIsDroppedAsAViolation) {
  EXPECT_EQ(link_.Send(Bytes{0x1B, 0x56, 0x32}).moved, 3u);
  EXPECT_EQ(printer_.ProtocolViolations(), 1u);
  EXPECT_EQ(printer_.StrayBytes(), 3u);
  EXPECT_TRUE(printer_.Commands().empty());
  EXPECT_EQ(Status().size(), 256u);
}

TEST_F(PrinterModelTest, CommandLogKeepsOrderModeTimeAndResult) {
  link_.Send(test::kWakeUp);
  clock_.Sleep(50);
  Status();
  link_.EnterLoader(clock_);
  link_.Ask(test::kVersionRequest, 48);
  link_.Send(test::kWakeUp);
  const std::vector<ReceivedCommand> log = printer_.Commands();
  ASSERT_EQ(log.size(), 5u);
  const Command commands[] = {Command::kWakeUp, Command::kStatusRequest, Command::kEnterLoaderMode,
                              Command::kVersionRequest, Command::kWakeUp};
  const Mode modes[] = {Mode::kNormal, Mode::kNormal, Mode::kNormal, Mode::kLoader, Mode::kLoader};
  // The clock starts at 1000, the sleep adds 50, and the re-enumeration during EnterLoader adds
  // 300. The switch itself is logged at 1050 and in normal mode, because an entry records the
  // state in which the command arrived.
  const std::uint32_t ticks[] = {1000, 1050, 1050, 1350, 1350};
  // The last wake-up is refused in loader mode but still logged, so the log shows what was sent
  // and not just what was obeyed.
  const bool accepted[] = {true, true, true, true, false};
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].command, commands[i]) << i;
    EXPECT_EQ(log[i].mode, modes[i]) << i;
    EXPECT_EQ(log[i].tick, ticks[i]) << i;
    EXPECT_EQ(log[i].accepted, accepted[i]) << i;
  }
  EXPECT_EQ(log[1].Describe(), "status request '0'");
  EXPECT_EQ(log[2].Describe(), "enter loader mode");
}

TEST_F(PrinterModelTest, ObserverSeesEachCommandAndMayChangeTheBehaviour) {
  std::vector<Command> seen;
  // The observer calls back into the printer, so the model must not hold a lock then that Change
  // would wait for.
  printer_.SetCommandObserver([&](const ReceivedCommand& c) {
    seen.push_back(c.command);
    if (c.command == Command::kWakeUp) printer_.Change([](Behaviour& b) { b.faults.busyForever = true; });
  });
  EXPECT_EQ(Status()[5], 0x00);
  link_.Send(test::kWakeUp);
  clock_.Sleep(100000);
  // Still busy after 100 seconds, which no configured busy time explains; the flag set inside the
  // observer has taken effect.
  EXPECT_EQ(Status()[5], 0x40);
  EXPECT_EQ(seen, (std::vector<Command>{Command::kStatusRequest, Command::kWakeUp, Command::kStatusRequest}));
}

// A transport on its own thread with a real clock while the test observes
// and changes the printer.
TEST(PrinterModelThreads, TransportAndObserverOnTwoThreads) {
  qj::MonotonicClock clock;
  PrinterModel printer(clock);
  constexpr int kRounds = 300;
  // The Link belongs to this thread alone; only the printer is shared with the main thread.
  std::thread transport([&] {
    Link link(printer);
    for (int i = 0; i < kRounds; ++i) {
      link.Send(test::kWakeUp);
      EXPECT_EQ(link.Ask(test::StatusRequest('0'), 256).size(), 256u);
    }
  });
  std::uint32_t lastSeen = 0;
  for (int i = 0; i < kRounds; ++i) {
    const std::uint32_t seen = printer.StatusRequests();
    // Compares snapshots only loosely, as the other thread may be at any point of its rounds. A
    // count that fell would mean a torn or unguarded read. The checks are not fatal ones, since
    // leaving the function before the join would end the program.
    EXPECT_GE(seen, lastSeen);
    lastSeen = seen;
    // Flips a flag that goes into the status report while reports are being built; the size must
    // stay 256 all the same.
    printer.Change([i](Behaviour& b) { b.secondBlockInUse = i % 2 == 0; });
    EXPECT_EQ(printer.Versions().versions[0], "316F80");
    EXPECT_LE(printer.Commands().size(), 2u * kRounds);
  }
  // Exact totals hold only after the join: 300 rounds of one wake-up and one status request make
  // 600 log entries. The thread also has to end before the printer it refers to is destroyed.
  transport.join();
  EXPECT_EQ(printer.StatusRequests(), static_cast<std::uint32_t>(kRounds));
  EXPECT_EQ(printer.Commands().size(), 2u * kRounds);
  EXPECT_EQ(printer.ProtocolViolations(), 0u);
}

}  // namespace
}  // namespace qjemu
