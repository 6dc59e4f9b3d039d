/*
 * Checks how the attached printers are asked for their state and how the result is laid out as
 * text. ListPrinters runs against an emulated USB bus on a virtual clock, so time limits pass
 * without real waiting and can be compared to the millisecond. The bus is built on the same clock
 * that ListPrinters gets, so the waits of both add up in one place. FormatPrinterList is tested
 * apart, on rows written by hand, and needs neither.
 */
#include "app/printer_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "emulator/emulated_usb_bus.h"
#include "emulator/reports.h"
#include "tests/support/virtual_clock.h"

namespace qj {
namespace {

using testing::ElementsAre;

struct StateCase {
  const char* name;
  // Applied to the printer before it is listed; an empty body leaves the emulator's default, which
  // reads as idle.
  std::function<void(qjemu::Behaviour&)> behave;
  ListedState state;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class ListedStateTest : public testing::TestWithParam<StateCase> {
 protected:
  // Declared before bus_, whose initializer uses it: members are built in this order and destroyed
  // in reverse.
  VirtualClock clock_{1000};
  qjemu::EmulatedUsbBus bus_{clock_};
};

// The state comes from one status report, read as the run's status check
// reads it; the printer hears the wake-up and one status request, nothing
// else, and stays in normal mode.
TEST_P(ListedStateTest, ComesFromOneStatusReport) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  printer.Change(GetParam().behave);

  const std::vector<ListedPrinter> printers = ListPrinters(bus_, clock_);

  // Fatal, because the lines below index the first element.
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].number, 1);
  EXPECT_EQ(printers[0].state, GetParam().state);
  EXPECT_EQ(printers[0].socket, bus_.PrinterName(0));
  std::vector<std::string> commands;
  for (const auto& command : printer.Commands()) commands.push_back(command.Describe());
  EXPECT_THAT(commands, ElementsAre("wake-up", "status request '0'"));
  EXPECT_EQ(printer.mode(), qjemu::Mode::kNormal);
  // Holds for the NoReply row too: the 5 s transfer limit moves the clock but is not among the
  // recorded sleeps.
  EXPECT_THAT(clock_.Sleeps(), ElementsAre(50u)) << "one pause before the reply, no poll";
}

using qjemu::Behaviour;
// A printing block outranks an error in the other one, but the second block counts only while
// secondBlockInUse is set: the same kPrinting gives printing in one row and idle in the next.
INSTANTIATE_TEST_SUITE_P(
    States, ListedStateTest,
    testing::Values(
        StateCase{"Idle", [](Behaviour&) {}, ListedState::kIdle},
        StateCase{"Printing", [](Behaviour& b) { b.firstBlock = qjemu::kPrinting; }, ListedState::kPrinting},
        StateCase{"Error", [](Behaviour& b) { b.firstBlock = qjemu::ErrorStatus(5); }, ListedState::kError},
        StateCase{"PrintingWinsOverError",
                  [](Behaviour& b) {
                    b.firstBlock = qjemu::ErrorStatus(5);
                    b.secondBlockInUse = true;
                    b.secondBlock = qjemu::kPrinting;
                  },
                  ListedState::kPrinting},
        StateCase{"SecondBlockNotInUseIsIgnored", [](Behaviour& b) { b.secondBlock = qjemu::kPrinting; },
                  ListedState::kIdle},
        StateCase{"Busy", [](Behaviour& b) { b.faults.busyForever = true; }, ListedState::kBusy},
        StateCase{"NoReply",
                  [](Behaviour& b) { b.faults.noReply = qjemu::Trigger{qjemu::Step::kStatusRequest, qjemu::kAnyKind, 0, 0}; },
                  ListedState::kNoReply}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST(PrinterList, PrintersAreNumberedInTheRunsOrderWithTheirSerials) {
  VirtualClock clock{1000};
  qjemu::EmulatedUsbBus bus{clock};
  qjemu::PrinterConfig second;
  second.serial = "QJ417-B2";
  bus.AddPrinter();
  // Stands between the two printers yet takes no number: the second printer is still 2.
  bus.AddOtherDevice();
  bus.AddPrinter(second);

  const std::vector<ListedPrinter> printers = ListPrinters(bus, clock);

  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[0].number, 1);
  EXPECT_EQ(printers[0].serial, "QJ417-0001");
  EXPECT_EQ(printers[1].number, 2);
  EXPECT_EQ(printers[1].serial, "QJ417-B2");
  // PrinterName counts printers from 0, the list from 1.
  EXPECT_EQ(printers[1].socket, bus.PrinterName(1));
}

// A printer that does not answer costs the transfer's time limit once and
// is listed without a serial; the next printer is asked all the same.
TEST(PrinterList, APrinterThatDoesNotAnswerIsListedAfterTheTransferLimit) {
  VirtualClock clock{1000};
  qjemu::EmulatedUsbBus bus{clock};
  bus.AddPrinter().Change(
      [](qjemu::Behaviour& b) { b.faults.noReply = qjemu::Trigger{qjemu::Step::kStatusRequest, qjemu::kAnyKind, 0, 0}; });
  bus.AddPrinter();

  const std::vector<ListedPrinter> printers = ListPrinters(bus, clock);

  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[0].state, ListedState::kNoReply);
  EXPECT_EQ(printers[0].serial, "");
  EXPECT_EQ(printers[1].state, ListedState::kIdle);
  // The 5 s limit of one transfer and a pause before each reply; never the
  // 10 s of the run's busy poll.
  EXPECT_EQ(clock.Elapsed(), 5000u + 2 * 50u);
}

TEST(PrinterList, NoPrinterGivesAnEmptyList) {
  VirtualClock clock;
  qjemu::EmulatedUsbBus bus{clock};
  bus.AddOtherDevice();
  EXPECT_TRUE(ListPrinters(bus, clock).empty());
}

// Each column but the last is as wide as its longest cell plus two blanks: the escaped serial has
// 18 characters, so the socket starts 20 after the serial. Width is counted after escaping, where
// the two control bytes have grown to four characters each.
TEST(FormatPrinterList, AlignsTheColumnsAndEscapesWhatThePrinterSent) {
  const std::vector<ListedPrinter> printers = {
      {1, "QJ417-0001", "usb:1-1", ListedState::kIdle},
      {2, "QJ\x1b]0;owned\x07", "usb:1-2.4", ListedState::kPrinting},
      {3, "", "usb:1-3", ListedState::kNoReply},
      {4, "", "usb:1-4", ListedState::kCannotOpen},
      {10, "QJ417-0010", "usb:2-1", ListedState::kError},
      {11, "QJ417-0011", "usb:2-2", ListedState::kBusy},
  };

  EXPECT_EQ(FormatPrinterList(printers),
            "#   serial              socket     state\n"
            "1   QJ417-0001          usb:1-1    idle\n"
            "2   QJ\\x1B]0;owned\\x07  usb:1-2.4  printing\n"
            "3   -                   usb:1-3    no reply\n"
            "4   -                   usb:1-4    cannot open\n"
            "10  QJ417-0010          usb:2-1    error\n"
            "11  QJ417-0011          usb:2-2    busy\n");
}

}  // namespace
}  // namespace qj
