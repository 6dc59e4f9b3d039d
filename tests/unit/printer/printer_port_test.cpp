/*
 * Drives a PrinterPort against a scripted USB library and checks list building, opening, closing
 * and byte transfers without hardware. A test fills usb_ with devices, calls EnumeratePrinters to
 * build the list and then opens by list index, since OpenPrinter accepts only an index within that
 * list. The script logs opens and transfers and counts open pipes, so a test can tell a call
 * refused inside the port from one that reached the library. Return values give the outcome of a
 * call, while lastError keeps the latest failure until a successful open clears it.
 */
#include "printer/printer_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/unit/printer/port_fixture.h"
#include "tests/support/virtual_clock.h"

namespace qj {
namespace {

using test::Bytes;
using test::ScriptedDevice;
using test::ScriptedRead;
using test::ScriptedWrite;
using test::PrinterIdentification;
using testing::ElementsAre;
using testing::IsEmpty;

class EnumerateTest : public test::PortTest {};

TEST_F(EnumerateTest, NoDeviceCountGivesAnEmptyList) {
  usb_.devices.push_back({PrinterIdentification(), "usb:1-1"});
  for (int n : {0, -1, INT_MIN}) {
    // The list must hold an entry before the count drops, or an empty list afterwards would not
    // show that it was cleared. Resetting deviceNum at the end of the round lets the next round
    // find the device again.
    ASSERT_EQ(port_.EnumeratePrinters(), 1);
    usb_.deviceNum = n;
    EXPECT_EQ(port_.EnumeratePrinters(), 0) << n;
    EXPECT_THAT(port_.deviceList(), IsEmpty()) << n;
    usb_.deviceNum.reset();
  }
}

TEST_F(EnumerateTest, OnlyMatchingDevicesAreListedInLibraryOrder) {
  usb_.devices = {
      {"USB\\VID_1209&PID_0418\\OTHER", "usb:1-1"},   // another product
      {PrinterIdentification("A"), "usb:1-2"},
      {"USB\\VID_046D&PID_0417\\KBD", "usb:1-3"},     // another vendor
      {"usb\\vid_1209&pid_0417\\b", "usb:1-4"},       // lower case matches
      {"USB\\ROOT_HUB", "usb:1"},                       // prefix without the pattern
      {"HID\\VID_1209&PID_0417", "usb:1-5"},          // no prefix
      {PrinterIdentification("C"), "usb:2-1.3"},
  };
  EXPECT_EQ(port_.EnumeratePrinters(), 3);
  EXPECT_THAT(port_.deviceList(), ElementsAre("usb:1-2", "usb:1-4", "usb:2-1.3"));
  // Enumerating only reads descriptions; no pipe is opened until OpenPrinter is called.
  EXPECT_THAT(usb_.opens, IsEmpty());
}

TEST_F(EnumerateTest, ListIndexIsThePositionAmongMatchingDevices) {
  usb_.devices = {{"USB\\VID_1209&PID_9999", "usb:1-1"},
                  {PrinterIdentification(), "usb:1-2"},
                  {PrinterIdentification(), "usb:1-3"}};
  ASSERT_EQ(port_.EnumeratePrinters(), 2);
  // Index 0 is the second device of the library, because the first one does not match and takes no
  // place in the list. Using the index as a library position would open usb:1-1 instead.
  ASSERT_TRUE(port_.OpenPrinter(0));
  EXPECT_THAT(usb_.opens, ElementsAre("PIPE01 usb:1-2", "PIPE02 usb:1-2"));
}

TEST_F(EnumerateTest, DevicesWhoseInformationFailsAreSkipped) {
  usb_.devices = {{PrinterIdentification(), "usb:1-1"}, {PrinterIdentification(), "usb:1-2"}};
  usb_.devices[0].infoFails = true;
  // The library counts more devices than it can describe: one vanished.
  usb_.deviceNum = 3;
  // Of three counted positions, 0 fails to give its information, 1 is listed and 2 has no device
  // behind it. A failure must not end the loop, or the good device after position 0 would be lost.
  EXPECT_EQ(port_.EnumeratePrinters(), 1);
  EXPECT_THAT(port_.deviceList(), ElementsAre("usb:1-2"));
}

TEST_F(EnumerateTest, UnterminatedLibraryTextsAreCutAt255Characters) {
  // The library fills all 256 bytes of both buffers, leaving no terminator.
  const std::string id = PrinterIdentification();
  // Padding the identification to exactly 256 characters keeps its matching start, so the device
  // is still listed. The name comes back as 255 characters because the last byte of the buffer is
  // given up for the terminator.
  ScriptedDevice d{id + std::string(256 - id.size(), 'S'), std::string(256, 'n')};
  usb_.devices = {d};
  ASSERT_EQ(port_.EnumeratePrinters(), 1);
  EXPECT_EQ(port_.deviceList()[0], std::string(255, 'n'));
}

TEST_F(EnumerateTest, EachEnumerationStartsAfresh) {
  usb_.devices = {{PrinterIdentification(), "usb:1-1"}, {PrinterIdentification(), "usb:1-2"}};
  ASSERT_EQ(port_.EnumeratePrinters(), 2);
  // One device is left. A list that was appended to would now hold three entries, the two old ones
  // and usb:1-2 again.
  usb_.devices.erase(usb_.devices.begin());
  EXPECT_EQ(port_.EnumeratePrinters(), 1);
  EXPECT_THAT(port_.deviceList(), ElementsAre("usb:1-2"));
}

TEST(PrinterPortIds, BuiltInIdentifiersAreTheDefaultOnes) {
  VirtualClock clock;
  test::ScriptedUsb usb;
  const PrinterPort port(usb, clock);
  EXPECT_EQ(port.vendorId(), BuiltInVendorId());
  EXPECT_EQ(port.productId(), BuiltInProductId());
  const PrinterPort other(usb, clock, 0x04B8, 0x1234);
  EXPECT_EQ(other.vendorId(), 0x04B8);
  EXPECT_EQ(other.productId(), 0x1234);
  EXPECT_EQ(other.lastError(), 0);
  EXPECT_FALSE(other.IsPipeOpen(kWritePipe));
  EXPECT_FALSE(other.IsPipeOpen(kReadPipe));
}

class OpenTest : public test::PortTest {};

TEST_F(OpenTest, OpensTheWritePipeThenTheReadPipeOfTheListedDevice) {
  OpenPrinter();
  EXPECT_THAT(usb_.opens, ElementsAre("PIPE01 usb:1-4.2", "PIPE02 usb:1-4.2"));
  EXPECT_EQ(port_.lastError(), 0);
  EXPECT_TRUE(port_.IsPipeOpen(kWritePipe));
  EXPECT_TRUE(port_.IsPipeOpen(kReadPipe));
  // Numbers that name neither pipe get false, including negative and very large ones.
  for (int other : {-1, 2, 3, INT_MAX}) EXPECT_FALSE(port_.IsPipeOpen(other)) << other;
  EXPECT_EQ(usb_.openPipes, 2);
}

TEST_F(OpenTest, IndexNotBelowTheListSizeOpensNothing) {
  // The largest index would be -1 as a signed number and so pass a signed comparison with the list
  // size; the check has to be unsigned.
  for (std::uint32_t index : {0u, 1u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(port_.OpenPrinter(index)) << "empty list, " << index;
    EXPECT_EQ(port_.lastError(), kPortWrongState);
  }
  usb_.devices.push_back({PrinterIdentification(), "usb:1-1"});
  ASSERT_EQ(port_.EnumeratePrinters(), 1);
  EXPECT_FALSE(port_.OpenPrinter(1));
  EXPECT_EQ(port_.lastError(), kPortWrongState);
  EXPECT_THAT(usb_.opens, IsEmpty());
  EXPECT_FALSE(port_.IsPipeOpen(kWritePipe));
}

TEST_F(OpenTest, OpeningAnOpenPortFailsAndKeepsThePipesUsable) {
  OpenPrinter();
  EXPECT_FALSE(port_.OpenPrinter(0));
  EXPECT_EQ(port_.lastError(), kPortWrongState);
  // Still the two opens of the first call: the second call is refused before it reaches the
  // library. The write that follows shows that the refusal did not close or replace the working
  // pipe.
  EXPECT_EQ(usb_.opens.size(), 2u);
  EXPECT_TRUE(port_.IsPipeOpen(kWritePipe));
  EXPECT_TRUE(port_.IsPipeOpen(kReadPipe));
  const std::uint8_t byte = 0x55;
  EXPECT_EQ(port_.WriteData(&byte, 1), 1);
  EXPECT_THAT(usb_.Written(), ElementsAre(0x55));
}

struct PipeFailureCase {
  bool writeFails;
  bool readFails;
};

void PrintTo(const PipeFailureCase& c, std::ostream* os) {
  *os << (c.writeFails ? "write pipe fails" : "write pipe opens") << ", "
      << (c.readFails ? "read pipe fails" : "read pipe opens");
}

class OpenFailureTest : public test::PortTest, public testing::WithParamInterface<PipeFailureCase> {};

// The log holds both names even when the write pipe has failed, so the first failure does not cut
// the attempt short. With {false, true} the write pipe does open and has to be closed again, which
// is why openPipes must return to 0.
TEST_P(OpenFailureTest, BothPipesAreTriedAndNoneStaysOpen) {
  usb_.devices.push_back({PrinterIdentification(), "usb:1-1"});
  usb_.devices[0].writePipeFails = GetParam().writeFails;
  usb_.devices[0].readPipeFails = GetParam().readFails;
  ASSERT_EQ(port_.EnumeratePrinters(), 1);
  EXPECT_FALSE(port_.OpenPrinter(0));
  EXPECT_EQ(port_.lastError(), kPortOpenFailed);
  EXPECT_THAT(usb_.opens, ElementsAre("PIPE01 usb:1-1", "PIPE02 usb:1-1"));
  EXPECT_EQ(usb_.openPipes, 0);
  EXPECT_FALSE(port_.IsPipeOpen(kWritePipe));
  EXPECT_FALSE(port_.IsPipeOpen(kReadPipe));
}

INSTANTIATE_TEST_SUITE_P(Pipes, OpenFailureTest,
                         testing::Values(PipeFailureCase{false, true}, PipeFailureCase{true, false},
                                         PipeFailureCase{true, true}),
    qj::test::NumberAndPrint());

TEST_F(OpenTest, DeviceThatVanishedAfterTheCountCannotBeOpened) {
  usb_.devices.push_back({PrinterIdentification(), "usb:1-1"});
  ASSERT_EQ(port_.EnumeratePrinters(), 1);
  // The port keeps its list, so index 0 still passes the index check and the failure comes from
  // opening the pipes. That is why the code is kPortOpenFailed and not kPortWrongState.
  usb_.devices.clear();
  EXPECT_FALSE(port_.OpenPrinter(0));
  EXPECT_EQ(port_.lastError(), kPortOpenFailed);
  EXPECT_EQ(usb_.openPipes, 0);
}

TEST_F(OpenTest, CloseIsIdempotentAndTheSameIndexOpensAgain) {
  OpenPrinter();
  port_.ClosePrinter();
  EXPECT_EQ(usb_.openPipes, 0);
  EXPECT_FALSE(port_.IsPipeOpen(kWritePipe));
  EXPECT_FALSE(port_.IsPipeOpen(kReadPipe));
  port_.ClosePrinter();
  EXPECT_EQ(usb_.openPipes, 0);
  // Closing keeps the device list, so no new enumeration is needed before opening again.
  EXPECT_TRUE(port_.OpenPrinter(0));
  EXPECT_EQ(usb_.openPipes, 2);
}

TEST_F(OpenTest, DestructionClosesThePipes) {
  {
    // A port of its own in an inner scope, so that its destructor runs before the open pipes are
    // counted. The library and clock belong to the fixture and outlive it.
    PrinterPort port(usb_, clock_, test::kTestVendorId, test::kTestProductId);
    usb_.devices.push_back({PrinterIdentification(), "usb:1-1"});
    ASSERT_EQ(port.EnumeratePrinters(), 1);
    ASSERT_TRUE(port.OpenPrinter(0));
    EXPECT_EQ(usb_.openPipes, 2);
  }
  EXPECT_EQ(usb_.openPipes, 0);
}

// The failed read leaves a code that a full write and a close do not remove; only the second open
// resets it to 0. Callers must therefore judge a transfer by its return value, not by lastError.
TEST_F(OpenTest, OnlyASuccessfulOpenClearsTheLastError) {
  OpenPrinter();
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(port_.ReadData(buffer, 4), 0);  // nothing scripted
  EXPECT_EQ(port_.lastError(), kPortTransferFailed);
  EXPECT_EQ(port_.WriteData(buffer, 4), 4);
  EXPECT_EQ(port_.lastError(), kPortTransferFailed);
  port_.ClosePrinter();
  EXPECT_EQ(port_.lastError(), kPortTransferFailed);
  ASSERT_TRUE(port_.OpenPrinter(0));
  EXPECT_EQ(port_.lastError(), 0);
}

class TransferTest : public test::PortTest {
 protected:
  void SetUp() override { OpenPrinter(); }
};

TEST_F(TransferTest, ClosedPipesMoveNothing) {
  port_.ClosePrinter();
  std::uint8_t buffer[8] = {};
  // A reply is waiting, so the zero from ReadData is due to the closed pipe and not to an empty
  // script.
  usb_.AddRead(Bytes(8, 1));
  EXPECT_EQ(port_.WriteData(buffer, 8), 0);
  EXPECT_EQ(port_.lastError(), kPortWrongState);
  EXPECT_EQ(port_.ReadData(buffer, 8), 0);
  EXPECT_EQ(port_.lastError(), kPortWrongState);
  EXPECT_THAT(usb_.transfers, IsEmpty());
}

TEST_F(TransferTest, FullTransfersReturnTheCount) {
  const Bytes data = {1, 2, 3, 4, 5};
  EXPECT_EQ(port_.WriteData(data.data(), 5), 5);
  usb_.AddRead({9, 8, 7});
  std::uint8_t buffer[3] = {};
  EXPECT_EQ(port_.ReadData(buffer, 3), 3);
  EXPECT_THAT(buffer, ElementsAre(9, 8, 7));
  EXPECT_EQ(usb_.Written(), data);
  EXPECT_EQ(port_.lastError(), 0);
}

// The write flag picks the direction, and the outcome for the other direction stays empty and is
// not used.
struct TransferCase {
  const char* name;
  bool write;
  ScriptedWrite writeOutcome;
  ScriptedRead readOutcome;
  std::int32_t result;
};

void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class TransferFailureTest : public test::PortTest, public testing::WithParamInterface<TransferCase> {
 protected:
  void SetUp() override { OpenPrinter(); }
};

// A transfer that succeeds but is short returns what was moved, so 4000 of 4096 gives 4000. One
// that the library reports as failed returns 0 even if 1000 bytes went out, and so does a read
// that delivers 5000 bytes for 4096. All of them set the same code.
TEST_P(TransferFailureTest, FailedOrShortTransferSetsTheTransferCode) {
  const TransferCase& c = GetParam();
  Bytes buffer(4096, 0xEE);
  std::int32_t result = 0;
  if (c.write) {
    usb_.writes.push_back(c.writeOutcome);
    result = port_.WriteData(buffer.data(), 4096);
  } else {
    usb_.reads.push_back(c.readOutcome);
    result = port_.ReadData(buffer.data(), 4096);
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(port_.lastError(), kPortTransferFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TransferFailureTest,
    testing::Values(TransferCase{"ShortWrite", true, {true, 4000}, {}, 4000},
                    TransferCase{"NothingWritten", true, {true, 0}, {}, 0},
                    TransferCase{"FailedWrite", true, {false, 0}, {}, 0},
                    TransferCase{"FailedWriteAfterSomeBytes", true, {false, 1000}, {}, 0},
                    TransferCase{"ShortRead", false, {}, {Bytes(200, 1)}, 200},
                    TransferCase{"EmptyRead", false, {}, {Bytes{}}, 0},
                    TransferCase{"FailedRead", false, {}, {Bytes(10, 1), false}, 0},
                    TransferCase{"LongRead", false, {}, {Bytes(5000, 1)}, 0}),
    qj::test::NameMember());

// A backend that claims to have moved more than was asked.
class OverclaimingLibrary final : public UsbLibrary {
 public:
  int UsbGetDeviceNum() override { return 1; }
  int UsbGetDeviceInfo(int, UsbInfoBuffer identification, UsbInfoBuffer name) override {
    const std::string id = PrinterIdentification();
    std::copy(id.begin(), id.end(), identification.begin());
    name[0] = 'd';
    return 1;
  }
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char*, const char*) override {
    class Pipe final : public PipeHandle {
     public:
      bool Write(const std::uint8_t*, std::uint32_t count, std::uint32_t& moved) override {
        // One byte too many is the smallest excess: for a count of 4 the pipe reports 5. Passing
        // that on would make a caller believe in data beyond its buffer.
        moved = count + 1;
        return true;
      }
      bool Read(std::uint8_t*, std::uint32_t count, std::uint32_t& moved) override {
        moved = count + 100;
        return true;
      }
    };
    return std::make_unique<Pipe>();
  }
};

TEST(PrinterPortTransfer, BackendClaimingMoreThanAskedIsAFailedTransfer) {
  VirtualClock clock;
  OverclaimingLibrary usb;
  PrinterPort port(usb, clock, test::kTestVendorId, test::kTestProductId);
  ASSERT_EQ(port.EnumeratePrinters(), 1);
  ASSERT_TRUE(port.OpenPrinter(0));
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(port.WriteData(buffer, 4), 0);
  EXPECT_EQ(port.lastError(), kPortTransferFailed);
  // Opening again clears the code left by the write, so the last check can only see the code set
  // by the read.
  port.ClosePrinter();
  ASSERT_TRUE(port.OpenPrinter(0));
  EXPECT_EQ(port.ReadData(buffer, 4), 0);
  EXPECT_EQ(port.lastError(), kPortTransferFailed);
}

// The result is a signed 32-bit number with a maximum of 2147483647, and 0x80000000 is one more.
// Such counts are refused before the buffer is touched, so one byte of storage is enough here. A
// null buffer is refused as well when the count is not zero, but with a count of zero it goes
// through as an empty write, the single transfer logged at the end.
TEST_F(TransferTest, CountsTheResultCannotExpressAreRefusedUnsent) {
  std::uint8_t byte = 0;
  EXPECT_EQ(port_.WriteData(&byte, 0x80000000u), 0);
  EXPECT_EQ(port_.lastError(), kPortTransferFailed);
  EXPECT_EQ(port_.ReadData(&byte, 0xFFFFFFFFu), 0);
  EXPECT_EQ(port_.WriteData(nullptr, 4), 0);
  EXPECT_EQ(port_.ReadData(nullptr, 4), 0);
  EXPECT_THAT(usb_.transfers, IsEmpty());
  EXPECT_EQ(port_.WriteData(nullptr, 0), 0);
  EXPECT_EQ(usb_.transfers.size(), 1u);
}

TEST_F(TransferTest, ASuccessKeepsTheCodeOfTheLastFailure) {
  std::uint8_t buffer[16] = {};
  // Three bytes for a request of 16 make a short read, which returns 3 and sets the code that the
  // two full transfers below leave in place.
  usb_.reads.push_back({Bytes(3, 1)});
  EXPECT_EQ(port_.ReadData(buffer, 16), 3);
  EXPECT_EQ(port_.lastError(), kPortTransferFailed);
  usb_.reads.push_back({Bytes(16, 1)});
  EXPECT_EQ(port_.ReadData(buffer, 16), 16);
  EXPECT_EQ(port_.WriteData(buffer, 16), 16);
  EXPECT_EQ(port_.lastError(), kPortTransferFailed);
}

}  // namespace
}  // namespace qj
