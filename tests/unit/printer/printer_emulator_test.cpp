// The printer link against the emulated printer: the same conversations the
// update has, with a printer that keeps its own state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulator/emulated_usb_bus.h"
#include "emulator/printer_model.h"
#include "platform/clock.h"
#include "printer/printer_port.h"
#include "printer/status_session.h"
#include "tests/support/expected_waits.h"
#include "tests/support/virtual_clock.h"

namespace qj {
namespace {

using test::PollSleeps;
using testing::ElementsAre;

// A port over the emulated bus, with both on one virtual clock: a sleep in the code under test is
// also the time in which the printer's state moves on. The members are declared in the order they
// need each other, since bus_ takes clock_ and port_ takes both.
class EmulatorLinkTest : public testing::Test {
 protected:
  qjemu::PrinterModel& AddPrinter(qjemu::Behaviour behaviour = {}) {
    qjemu::PrinterModel& printer = bus_.AddPrinter();
    printer.SetBehaviour(behaviour);
    return printer;
  }
  void OpenFirst() {
    ASSERT_GE(port_.EnumeratePrinters(), 1);
    ASSERT_TRUE(port_.OpenPrinter(0));
  }

  VirtualClock clock_{7000};
  qjemu::EmulatedUsbBus bus_{clock_};
  PrinterPort port_{bus_, clock_};
  StatusSession session_;
  PrinterStatus status_{};
};

TEST_F(EmulatorLinkTest, EnumerationListsOnlyThePrintersAndOpensNothing) {
  bus_.AddOtherDevice();
  AddPrinter();
  qjemu::OtherDevice unreadable;
  unreadable.infoReadable = false;
  bus_.AddOtherDevice(unreadable);
  // The printers are the second and fourth devices, but an index counts printers only:
  // OpenPrinter(1) takes the second one, with a read and a write pipe.
  AddPrinter();
  EXPECT_EQ(port_.EnumeratePrinters(), 2);
  EXPECT_THAT(port_.deviceList(), ElementsAre(bus_.PrinterName(0), bus_.PrinterName(1)));
  EXPECT_EQ(bus_.OpenAttempts(bus_.PrinterName(0)), 0);
  ASSERT_TRUE(port_.OpenPrinter(1));
  EXPECT_EQ(bus_.OpenPipes(bus_.PrinterName(1)), 2);
  EXPECT_EQ(bus_.OpenPipes(bus_.PrinterName(0)), 0);
  port_.ClosePrinter();
  EXPECT_EQ(bus_.OpenPipes(bus_.PrinterName(1)), 0);
}

TEST_F(EmulatorLinkTest, WakeUpThenPollUntilThePrinterIsNoLongerBusy) {
  qjemu::Behaviour behaviour;
  behaviour.busyAfterWakeUpMs = 1200;
  qjemu::PrinterModel& printer = AddPrinter(behaviour);
  OpenFirst();
  EXPECT_EQ(QueryStatus(port_, session_, StatusKind::kBothBlocks, status_), 0);
  // Requests at 0, 550, 1100 ms find it busy; the one at 1650 ms does not.
  EXPECT_EQ(printer.StatusRequests(), 4u);
  EXPECT_EQ(clock_.Sleeps(), PollSleeps(4));
  EXPECT_FALSE(IsBusy(status_));
  EXPECT_EQ(status_.kind, StatusKind::kBothBlocks);
  // The text comes back with its padding: the ten expected characters are compared first, then
  // every byte after them must be zero.
  const auto serial = status_.serialText();
  const std::string expected = "QJ417-0001";
  EXPECT_EQ(std::string(serial.begin(), serial.begin() + expected.size()), expected);
  EXPECT_TRUE(std::all_of(serial.begin() + expected.size(), serial.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(session_.lastError(), 0);
}

// The poll gives up after 20 requests. The exchanges themselves succeeded, so the result is
// kStatusStillBusy while the session's lastError stays 0; a caller has to look at the return
// value.
TEST_F(EmulatorLinkTest, PrinterThatStaysBusyEndsThePollAfterTheLimit) {
  qjemu::Behaviour behaviour;
  behaviour.faults.busyForever = true;
  qjemu::PrinterModel& printer = AddPrinter(behaviour);
  OpenFirst();
  EXPECT_EQ(WaitUntilAwake(port_, session_), kStatusStillBusy);
  EXPECT_EQ(printer.StatusRequests(), 20u);
  EXPECT_EQ(clock_.Sleeps(), PollSleeps(20));
  EXPECT_EQ(session_.lastError(), 0);
}

TEST_F(EmulatorLinkTest, StatusCarriesTheBlocksPrintingAndErrorBytes) {
  qjemu::Behaviour behaviour;
  behaviour.secondBlockInUse = true;
  behaviour.firstBlock = qjemu::kPrinting;
  // The error code lands in byte 3 of the block's status, while printing shows in bytes 0 and 1,
  // so the two blocks can be told apart below.
  behaviour.secondBlock = qjemu::ErrorStatus(0x25);
  AddPrinter(behaviour);
  OpenFirst();
  ASSERT_EQ(QueryStatus(port_, session_, StatusKind::kBothBlocks, status_), 0);
  EXPECT_TRUE(HasSecondBlock(status_));
  EXPECT_TRUE(status_.firstStatus[0] != 0 || status_.firstStatus[1] != 0);
  EXPECT_EQ(status_.secondStatus[3], 0x25);
  EXPECT_EQ(status_.secondStatus[0] | status_.secondStatus[1], 0);

  // The one-block kinds carry only their block.
  ASSERT_TRUE(session_.GetStatus(port_, StatusKind::kSecondBlock, status_));
  EXPECT_EQ(status_.kind, StatusKind::kSecondBlock);
  EXPECT_EQ(status_.secondStatus[3], 0x25);
  // status_ still held the printing first block from the query above, so this shows that the
  // one-block call clears what it does not fill.
  EXPECT_EQ(status_.firstStatus, (std::array<std::uint8_t, 6>{}));
}

// The order matters: entering loader mode ends the old pipes, so the port is closed, given time,
// enumerated and opened again before the version report and the image command. The reset at the
// end returns the printer to normal mode.
TEST_F(EmulatorLinkTest, ModeSwitchVersionReportAndBack) {
  qjemu::PrinterModel& printer = AddPrinter();
  OpenFirst();
  ASSERT_EQ(WaitUntilAwake(port_, session_), 0);
  ASSERT_TRUE(port_.CmdEnterLoaderMode());
  EXPECT_EQ(printer.mode(), qjemu::Mode::kLoader);

  // The printer re-enumerates: the pipes opened before no longer work.
  EXPECT_FALSE(port_.CmdRequestReport(kReportVersion));
  EXPECT_EQ(port_.lastError(), kPortTransferFailed);

  // Once it is back it is found under the same name and opens again.
  port_.ClosePrinter();
  clock_.Sleep(1000);
  ASSERT_EQ(port_.EnumeratePrinters(), 1);
  EXPECT_EQ(port_.deviceList()[0], bus_.PrinterName(0));
  ASSERT_TRUE(port_.OpenPrinter(0));

  ASSERT_TRUE(port_.CmdRequestReport(kReportVersion));
  clock_.Sleep(1000);
  VersionReport report{};
  ASSERT_TRUE(port_.ReadVersionReport(report));
  const qjemu::VersionInfo versions = printer.Versions();
  EXPECT_EQ(std::string(report.data1Version), versions.versions[0]);
  EXPECT_EQ(std::string(report.data2Version), versions.versions[1]);
  EXPECT_EQ(std::string(report.data3Version), versions.versions[2]);
  // The model supplies the expected values of the comparisons above, so one version is also
  // checked against a fixed text.
  EXPECT_EQ(std::string(report.data1Version), "316F80");
  EXPECT_EQ(report.data1Checksum, versions.checksums[0]);
  EXPECT_EQ(report.data2Checksum, versions.checksums[1]);
  EXPECT_EQ(report.data3Checksum, versions.checksums[2]);

  // The image commands are understood in loader mode.
  ASSERT_TRUE(port_.CmdPrepareImage(ImageKind::kData3));
  const auto commands = printer.Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().command, qjemu::Command::kPrepareImage);
  EXPECT_TRUE(commands.back().accepted);

  ASSERT_TRUE(port_.CmdResetLoaderMode());
  EXPECT_EQ(printer.mode(), qjemu::Mode::kNormal);
}

// One fault at a time is set on the same open printer. The status queries use a fresh session
// each, so that no session state carries over from the case before.
TEST_F(EmulatorLinkTest, PrinterFaultsGiveTheirCodes) {
  qjemu::PrinterModel& printer = AddPrinter();
  OpenFirst();

  printer.Change([](qjemu::Behaviour& b) { b.faults.wrongHeader = qjemu::Trigger{qjemu::Step::kStatusRequest}; });
  StatusSession wrongHeader;
  // Unlike in ReadVersionReport, a wrong header in a status reply does have a code:
  // kPortWrongState, the same as for a closed pipe.
  EXPECT_EQ(QueryStatus(port_, wrongHeader, StatusKind::kBothBlocks, status_), kPortWrongState);

  printer.Change([](qjemu::Behaviour& b) {
    // The previous fault is taken back first, so that the result can come only from the short
    // read.
    b.faults.wrongHeader.reset();
    b.faults.shortRead = qjemu::ByteFault{qjemu::Trigger{qjemu::Step::kStatusRequest}, 100};
  });
  StatusSession shortRead;
  EXPECT_EQ(QueryStatus(port_, shortRead, StatusKind::kBothBlocks, status_), kPortTransferFailed);

  // No reply: the read ends after the transfer timeout, not never.
  printer.Change([](qjemu::Behaviour& b) {
    b.faults.shortRead.reset();
    b.faults.noReply = qjemu::Trigger{qjemu::Step::kVersionRequest};
  });
  ASSERT_TRUE(port_.CmdRequestReport(kReportVersion));
  const std::uint64_t before = clock_.Elapsed();
  VersionReport report{};
  EXPECT_FALSE(port_.ReadVersionReport(report));
  EXPECT_EQ(port_.lastError(), kPortTransferFailed);
  EXPECT_LE(clock_.Elapsed() - before, qjemu::kTransferTimeoutMs);
}

TEST_F(EmulatorLinkTest, PrinterUnpluggedAfterTheCountOrWhileOpen) {
  AddPrinter();
  ASSERT_EQ(port_.EnumeratePrinters(), 1);
  ASSERT_TRUE(bus_.Unplug(bus_.PrinterName(0)));
  // The port still has the list from before the unplugging, so the index is valid and the failure
  // comes from opening. No pipe may be left behind.
  EXPECT_FALSE(port_.OpenPrinter(0));
  EXPECT_EQ(port_.lastError(), kPortOpenFailed);
  EXPECT_EQ(bus_.OpenPipes(bus_.PrinterName(0)), 0);

  ASSERT_TRUE(bus_.Replug(bus_.PrinterName(0)));
  // The device returns under its old name, so the earlier list serves without a new enumeration.
  ASSERT_TRUE(port_.OpenPrinter(0));
  ASSERT_TRUE(bus_.Unplug(bus_.PrinterName(0)));
  EXPECT_FALSE(session_.CmdWakeUp(port_));
  EXPECT_EQ(session_.lastError(), kPortTransferFailed);
  EXPECT_EQ(QueryStatus(port_, session_, StatusKind::kBothBlocks, status_), kPortTransferFailed);
}

}  // namespace
}  // namespace qj
