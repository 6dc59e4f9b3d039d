// The printer checks and mode commands against the emulated printer: every
// failure of the printer count, the serial and status read, the wake-up wait,
// the change into loader mode and the reset, with the lines they log, the
// time they take and the state they leave the port in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/expected_log.h"
#include "tests/unit/update/phase_fixture.h"

namespace qj::test {
namespace {

// Selects the one dialog call a row makes. The two serial phases call the same method and differ
// only in its last argument, which turns the status check on or off.
enum class Phase { kCountPrinters, kReadSerialChecked, kReadSerialUnchecked, kWakeUp, kChangeToLoader, kReset };

// One row: how the bus and printer are set up, which phase runs, and everything that must be
// observable afterwards. Rows use designated initializers, which must follow the order of
// declaration, so moving a field here breaks the rows that name it.
struct CheckCase {
  const char* name;
  Phase phase;
  // Applied after the port is open and any mode switch is done, so a fault hits the phase under
  // test and not its preparation. It is not run for rows without a printer.
  std::function<void(qjemu::Behaviour&)> arrange;  // the printer's behaviour and faults
  int result;
  // The complete log of the phase in order; an empty list demands that nothing was logged.
  std::vector<std::string> lines;
  std::vector<std::uint32_t> sleeps;
  // Virtual milliseconds, counting time spent in blocked transfers as well as sleeps.
  // NoStatusReply sleeps 50 and then waits 5000 for the reply, hence 5050.
  std::uint64_t elapsed;
  bool portOpen;
  // 101 in the rows where a transfer fails or is cut short. It stays 0 where the bytes arrived but
  // their content was refused, as with a wrong header or a lasting busy state.
  std::int32_t lastError;
  // Requests the printer received during the phase alone. A request that stalls is not counted, so
  // StatusRequestStalls keeps the default 0.
  std::uint32_t statusRequests = 0;
  // The default equals the text the test starts with, so a row that omits it demands that a failed
  // read left the caller's string alone. Rows refused for printing or an error still expect the
  // real serial, because it is stored before the status is judged.
  std::string serial = "unchanged";  // the serial text afterwards (read rows)
  // The bus: no printer at all, or only a device of another product.
  enum class Bus { kPrinter, kEmpty, kOtherDevice } bus = Bus::kPrinter;
  // Needed by the reset rows, since a reset has something to leave only when the printer is in
  // loader mode.
  bool loaderMode = false;  // the printer is switched into loader mode first
  std::string printerSerial = "QJ417-0001";
};

// GoogleTest finds this by argument lookup and prints the row's name in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

using qjemu::Behaviour;
using qjemu::Step;
using qjemu::Trigger;

constexpr std::uint8_t kNoError = 0;
// Byte 1 nonzero means printing and byte 3 nonzero means error, so this block raises both
// conditions at once.
const qjemu::BlockStatus kPrintingAndError{0x00, 0x01, 0x00, 0x07, 0x00, 0x00};
const auto kNothing = [](Behaviour&) {};

// Must stay above kCheckCases: objects in one file are initialized in order of definition, and the
// rows copy this vector while the table is being built.
const std::vector<std::string> kSerialFails = FailureLines(text::kCommandGetSerial, text::kFailed);

// Times follow from the poll: a request, 50 ms of sleep, the read, then 500 ms before the next
// request. Twenty polls take 20*50 + 19*500 = 10500 ms. In BusyThenReady the printer is busy for
// 1200 ms, so the requests at 0, 550 and 1100 find it busy and the one at 1650 finds it ready,
// with the reply read at 1700. A stalled transfer adds 5000 ms and no sleep.
const CheckCase kCheckCases[] = {
    // Counting the printers.
    {.name = "NoPrinter", .phase = Phase::kCountPrinters, .arrange = kNothing, .result = 0,
     .lines = FailureLines(text::kCheckConnectedPrinters, text::kNotConnected), .sleeps = {}, .elapsed = 0,
     .portOpen = false, .lastError = 0, .bus = CheckCase::Bus::kEmpty},
    {.name = "OnlyAnotherProduct", .phase = Phase::kCountPrinters, .arrange = kNothing, .result = 0,
     .lines = FailureLines(text::kCheckConnectedPrinters, text::kNotConnected), .sleeps = {}, .elapsed = 0,
     .portOpen = false, .lastError = 0, .bus = CheckCase::Bus::kOtherDevice},

    // The serial and status read: the poll fails or runs out of time.
    {.name = "WakeUpStalls", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.faults.stall = Trigger{Step::kWakeUp}; }, .result = 0, .lines = kSerialFails,
     .sleeps = {}, .elapsed = 5000, .portOpen = true, .lastError = 101, .statusRequests = 0},
    {.name = "WakeUpCutShort", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.faults.shortWrite = qjemu::ByteFault{Trigger{Step::kWakeUp}, 0}; },
     .result = 0, .lines = kSerialFails, .sleeps = {}, .elapsed = 0, .portOpen = true, .lastError = 101},
    {.name = "StatusRequestStalls", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.faults.stall = Trigger{Step::kStatusRequest}; }, .result = 0,
     .lines = kSerialFails, .sleeps = {}, .elapsed = 5000, .portOpen = true, .lastError = 101},
    {.name = "NoStatusReply", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.faults.noReply = Trigger{Step::kStatusRequest}; }, .result = 0,
     .lines = kSerialFails, .sleeps = {50}, .elapsed = 5050, .portOpen = true, .lastError = 101,
     .statusRequests = 1},
    {.name = "ShortStatusReply", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.faults.shortRead = qjemu::ByteFault{Trigger{Step::kStatusRequest}, 200}; },
     .result = 0, .lines = kSerialFails, .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 101,
     .statusRequests = 1},
    // A wrong header fails the session, not a transfer: the port keeps 0.
    {.name = "StatusWithWrongHeader", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.faults.wrongHeader = Trigger{Step::kStatusRequest}; }, .result = 0,
     .lines = kSerialFails, .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 0, .statusRequests = 1},
    // Busy on every poll: requests at 0, 550, ..., 10450 ms; the one read at
    // 10,500 ms is past the 10,000 ms limit.
    {.name = "StaysBusy", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.faults.busyForever = true; }, .result = 0, .lines = kSerialFails,
     .sleeps = PollSleeps(20), .elapsed = 10500, .portOpen = true, .lastError = 0, .statusRequests = 20},
    {.name = "BusyThenReady", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.busyAfterWakeUpMs = 1200; }, .result = 1, .lines = {}, .sleeps = PollSleeps(4),
     .elapsed = 1700, .portOpen = true, .lastError = 0, .statusRequests = 4, .serial = "QJ417-0001"},
    {.name = "PrinterGoneBeforeTheRead", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.faults.disconnect = qjemu::ByteFault{Trigger{Step::kWakeUp}, 0}; },
     .result = 0, .lines = kSerialFails, .sleeps = {}, .elapsed = 0, .portOpen = true, .lastError = 101},

    // The status check: printing and error, in either block.
    {.name = "Idle", .phase = Phase::kReadSerialChecked, .arrange = kNothing, .result = 1, .lines = {},
     .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 0, .statusRequests = 1, .serial = "QJ417-0001"},
    {.name = "Printing", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.firstBlock = qjemu::kPrinting; }, .result = 0,
     .lines = {ErrorLine(text::kUnderPrinting)},
     .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 0, .statusRequests = 1, .serial = "QJ417-0001"},
    {.name = "PrintingByteZero", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.firstBlock = {0x02, 0, 0, kNoError, 0, 0}; }, .result = 0,
     .lines = {ErrorLine(text::kUnderPrinting)}, .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 0,
     .statusRequests = 1, .serial = "QJ417-0001"},
    {.name = "Error", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.firstBlock = qjemu::ErrorStatus(0x25); }, .result = 0,
     .lines = {ErrorLine(text::kPrinterError)}, .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 0,
     .statusRequests = 1, .serial = "QJ417-0001"},
    {.name = "PrintingAndErrorGivesPrintingOnly", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.firstBlock = kPrintingAndError; }, .result = 0,
     .lines = {ErrorLine(text::kUnderPrinting)},
     .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 0, .statusRequests = 1, .serial = "QJ417-0001"},
    // Printing is tested on both copies before the error on either.
    {.name = "ErrorFirstPrintingSecond", .phase = Phase::kReadSerialChecked,
     .arrange =
         [](Behaviour& b) {
           // Without this flag the second block is ignored and the row would report the error of
           // the first.
           b.secondBlockInUse = true;
           // A check that finished one block before looking at the next would log the printer
           // error here; the expected line shows that it does not.
           b.firstBlock = qjemu::ErrorStatus(0x11);
           b.secondBlock = qjemu::kPrinting;
         },
     .result = 0, .lines = {ErrorLine(text::kUnderPrinting)},
     .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 0,
     .statusRequests = 1, .serial = "QJ417-0001"},
    {.name = "PrintingInTheSecondBlock", .phase = Phase::kReadSerialChecked,
     .arrange =
         [](Behaviour& b) {
           // The first block keeps its default, which passes the check in the Idle row, so the
           // refusal can come only from the second.
           b.secondBlockInUse = true;
           b.secondBlock = qjemu::kPrinting;
         },
     .result = 0, .lines = {ErrorLine(text::kUnderPrinting)},
     .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 0,
     .statusRequests = 1, .serial = "QJ417-0001"},
    {.name = "ErrorInTheSecondBlock", .phase = Phase::kReadSerialChecked,
     .arrange =
         [](Behaviour& b) {
           // As above, the first block stays idle and the error must be found in the second.
           b.secondBlockInUse = true;
           b.secondBlock = qjemu::ErrorStatus(0x30);
         },
     .result = 0, .lines = {ErrorLine(text::kPrinterError)},
     .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 0,
     .statusRequests = 1, .serial = "QJ417-0001"},
    {.name = "SecondBlockIgnoredWithoutItsFlag", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.secondBlock = kPrintingAndError; }, .result = 1, .lines = {}, .sleeps = {50},
     .elapsed = 50, .portOpen = true, .lastError = 0, .statusRequests = 1, .serial = "QJ417-0001"},
    // Bytes 2, 4 and 5 of a block mean nothing to the check.
    {.name = "OtherStatusBytesIgnored", .phase = Phase::kReadSerialChecked,
     .arrange = [](Behaviour& b) { b.firstBlock = {0, 0, 0xFF, 0, 0xFF, 0xFF}; }, .result = 1, .lines = {},
     .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 0, .statusRequests = 1, .serial = "QJ417-0001"},
    {.name = "UncheckedTakesOnlyTheSerial", .phase = Phase::kReadSerialUnchecked,
     .arrange =
         [](Behaviour& b) {
           // Both blocks are made valid and both report printing and error. The result is still 1
           // with nothing logged, which shows that the unchecked read does not look at the status
           // at all.
           b.secondBlockInUse = true;
           b.firstBlock = kPrintingAndError;
           b.secondBlock = kPrintingAndError;
         },
     .result = 1, .lines = {}, .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 0, .statusRequests = 1,
     .serial = "QJ417-0001"},
    {.name = "SerialOfFullLength", .phase = Phase::kReadSerialChecked, .arrange = kNothing, .result = 1,
     .lines = {}, .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 0, .statusRequests = 1,
     .serial = "ABCDEFGHIJKLMNOPQRSTUVWX", .printerSerial = "ABCDEFGHIJKLMNOPQRSTUVWX"},
    {.name = "EmptySerial", .phase = Phase::kReadSerialChecked, .arrange = kNothing, .result = 1, .lines = {},
     .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 0, .statusRequests = 1, .serial = "",
     .printerSerial = ""},

    // The wake-up wait before the switch logs nothing itself.
    {.name = "WakeUpWaitStaysBusy", .phase = Phase::kWakeUp,
     .arrange = [](Behaviour& b) { b.faults.busyForever = true; }, .result = 0, .lines = {},
     .sleeps = PollSleeps(20), .elapsed = 10500, .portOpen = true, .lastError = 0, .statusRequests = 20},
    {.name = "WakeUpWaitNoReply", .phase = Phase::kWakeUp,
     .arrange = [](Behaviour& b) { b.faults.noReply = Trigger{Step::kStatusRequest}; }, .result = 0, .lines = {},
     .sleeps = {50}, .elapsed = 5050, .portOpen = true, .lastError = 101, .statusRequests = 1},
    {.name = "WakeUpWaitReady", .phase = Phase::kWakeUp, .arrange = kNothing, .result = 1, .lines = {},
     .sleeps = {50}, .elapsed = 50, .portOpen = true, .lastError = 0, .statusRequests = 1},

    // The change into loader mode: the command does not go out.
    {.name = "EnterLoaderModeNotWritten", .phase = Phase::kChangeToLoader,
     .arrange = [](Behaviour& b) { b.faults.shortWrite = qjemu::ByteFault{Trigger{Step::kEnterLoaderMode}, 0}; },
     .result = 0, .lines = FailureLines(text::kCommandChangeMode, text::kFailed), .sleeps = {}, .elapsed = 0,
     .portOpen = true, .lastError = 101},
    {.name = "EnterLoaderModeStalls", .phase = Phase::kChangeToLoader,
     .arrange = [](Behaviour& b) { b.faults.stall = Trigger{Step::kEnterLoaderMode}; }, .result = 0,
     .lines = FailureLines(text::kCommandChangeMode, text::kFailed), .sleeps = {}, .elapsed = 5000, .portOpen = true,
     .lastError = 101},

    // The reset: the port is closed whatever the command gave.
    {.name = "Reset", .phase = Phase::kReset, .arrange = kNothing, .result = 1, .lines = {}, .sleeps = {},
     .elapsed = 0, .portOpen = false, .lastError = 0, .loaderMode = true},
    {.name = "ResetNotWritten", .phase = Phase::kReset,
     .arrange = [](Behaviour& b) { b.faults.shortWrite = qjemu::ByteFault{Trigger{Step::kResetLoaderMode}, 0}; },
     .result = 0, .lines = FailureLines(text::kCommandReset, text::kFailed), .sleeps = {}, .elapsed = 0,
     .portOpen = false, .lastError = 101, .loaderMode = true},
    {.name = "ResetStalls", .phase = Phase::kReset,
     .arrange = [](Behaviour& b) { b.faults.stall = Trigger{Step::kResetLoaderMode}; }, .result = 0,
     .lines = FailureLines(text::kCommandReset, text::kFailed), .sleeps = {}, .elapsed = 5000, .portOpen = false,
     .lastError = 101, .loaderMode = true},
};

// Each row runs on a fresh fixture with its own bus, clock, port and log, so a fault arranged in
// one row cannot reach another.
class PrinterCheckTest : public PhaseTest, public testing::WithParamInterface<CheckCase> {};

// Prepares the bus, takes the baselines, makes exactly one phase call and then compares result,
// log, timing, port and printer with the row. The order matters: whatever happens before
// StartMeasuring is left out of the log and the times.
TEST_P(PrinterCheckTest, LogsItsLinesAndLeavesThePortAsSpecified) {
  const CheckCase& c = GetParam();
  // Stays null in the rows without a printer of the model; the printer checks at the end are
  // guarded by it.
  qjemu::PrinterModel* printer = nullptr;
  // The port is not opened in this case, as OpenPort demands exactly one printer of the model.
  if (c.bus == CheckCase::Bus::kOtherDevice) bus_.AddOtherDevice();
  if (c.bus == CheckCase::Bus::kPrinter) {
    qjemu::PrinterConfig config;
    config.serial = c.printerSerial;
    printer = &bus_.AddPrinter(config);
    OpenPort();
    if (c.loaderMode) {
      // A fatal assertion inside a helper returns only from the helper. The wrapper ends this test
      // too, so a phase is not run on a printer in the wrong mode.
      ASSERT_NO_FATAL_FAILURE(SwitchMode(*printer, qjemu::Mode::kLoader));
    }
    // Comes last in the preparation: a reset fault, for example, is armed only once the printer
    // has reached loader mode.
    printer->Change(c.arrange);
  }
  // The printer's counter runs from its creation, so the phase's share is the difference from this
  // value.
  const std::uint32_t requestsBefore = printer != nullptr ? printer->StatusRequests() : 0;
  // Clears the log and sleeps and moves the zero of the elapsed time, because the mode switch
  // above has already advanced the clock by the re-enumeration time.
  StartMeasuring();

  std::string serial = "unchanged";
  // Neither -1 here nor the one below is an expected value, so an output that was not written
  // shows up as a failure.
  int count = -1;
  int result = -1;
  // There is no default branch, so a compiler that warns about unhandled enumerators can point out
  // a new Phase missing here.
  switch (c.phase) {
    case Phase::kCountPrinters: result = dialog_.CountPrinters(port_, &count); break;
    case Phase::kReadSerialChecked: result = dialog_.ReadSerialAndStatus(port_, serial, true); break;
    case Phase::kReadSerialUnchecked: result = dialog_.ReadSerialAndStatus(port_, serial, false); break;
    case Phase::kWakeUp: result = dialog_.WakeUpPrinter(port_); break;
    case Phase::kChangeToLoader: result = dialog_.ChangeToLoaderMode(port_); break;
    case Phase::kReset: result = dialog_.ResetMode(port_); break;
  }

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(LogLines(), c.lines);
  // Compared apart from the elapsed time to tell sleeping from blocking: a stalled wake-up must
  // show no sleeps and yet 5000 ms elapsed.
  EXPECT_EQ(Sleeps(), c.sleeps);
  EXPECT_EQ(Elapsed(), c.elapsed);
  // Both pipes must agree with the one flag; a port left half open fails one of these two lines.
  EXPECT_EQ(port_.IsPipeOpen(kWritePipe), c.portOpen);
  EXPECT_EQ(port_.IsPipeOpen(kReadPipe), c.portOpen);
  // Read after the phase has closed the port in the reset rows, so a failed reset must keep its
  // 101 through the close.
  EXPECT_EQ(port_.lastError(), c.lastError);
  // No phase here leaves a progress dialog behind or the main window disabled.
  EXPECT_EQ(LiveProgressDialog(), nullptr);
  EXPECT_TRUE(dialog_.IsWindowEnabled());
  if (c.phase == Phase::kCountPrinters) {
    // On failure the count must have been written as 0, not left at its starting -1.
    EXPECT_EQ(count, c.result == 1 ? 1 : 0);
  }
  if (c.phase == Phase::kReadSerialChecked || c.phase == Phase::kReadSerialUnchecked) {
    // Checked whatever the result was, since the serial can be valid although the phase was
    // refused.
    EXPECT_EQ(serial, c.serial);
  }
  if (printer != nullptr) {
    EXPECT_EQ(printer->StatusRequests() - requestsBefore, c.statusRequests);
    // Not a difference: this total also covers opening the port and the mode switch made during
    // preparation.
    EXPECT_EQ(printer->ProtocolViolations(), 0u);
    // A failed change leaves the printer where it was; a failed reset too.
    if (c.phase == Phase::kChangeToLoader) {
      // The mode is asked of the emulated printer itself, so a return value that disagrees with
      // what the device did is noticed.
      EXPECT_EQ(printer->mode(), c.result == 1 ? qjemu::Mode::kLoader : qjemu::Mode::kNormal);
    }
    if (c.phase == Phase::kReset) {
      // The reverse of the change: success means normal mode, and a command that was not accepted
      // leaves loader mode in place.
      EXPECT_EQ(printer->mode(), c.result == 1 ? qjemu::Mode::kNormal : qjemu::Mode::kLoader);
    }
  }
}

// Row names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, PrinterCheckTest, testing::ValuesIn(kCheckCases),
                         NameMember());

// Covers what the table cannot, since its rows have at most one printer: several printers, a null
// count, and a second count after the devices have gone.
TEST_F(PhaseTest, CountPrintersCountsOnlyThePrintersOfTheModel) {
  // Stays plugged in throughout, so it must be left out both of the count of 2 and of the later 0.
  bus_.AddOtherDevice();
  bus_.AddPrinter();
  bus_.AddPrinter();
  int count = -1;
  EXPECT_EQ(dialog_.CountPrinters(port_, &count), 1);
  EXPECT_EQ(count, 2);
  // The count is optional; the result alone tells whether a printer was found.
  EXPECT_EQ(dialog_.CountPrinters(port_, nullptr), 1);
  EXPECT_TRUE(LogLines().empty());
  // Counting only enumerates and must not open a pipe.
  EXPECT_FALSE(port_.IsPipeOpen(kWritePipe));

  // With the printers gone, a null count still logs the failure.
  bus_.Unplug(bus_.PrinterName(0));
  // Index 1 still means the second printer after the first was unplugged; unplugging does not
  // renumber them.
  bus_.Unplug(bus_.PrinterName(1));
  EXPECT_EQ(dialog_.CountPrinters(port_, nullptr), 0);
  EXPECT_EQ(LogLines(), FailureLines(text::kCheckConnectedPrinters, text::kNotConnected));
  // The devices found by the earlier counts must not remain in the list, where a later open could
  // pick one of them.
  EXPECT_TRUE(port_.deviceList().empty());
}

// Both functions are static and work on the six bytes alone, so this needs neither a dialog nor
// the fixture.
TEST(PrinterStatusTests, PrintingAndErrorLookAtTheirBytesOnly) {
  using Status = std::array<std::uint8_t, 6>;
  // Bytes 0 and 1 each mean printing and byte 3 means error, at any nonzero value: 0x80 in byte 1
  // counts as much as 1 in byte 0. The fifth case fills bytes 2, 4 and 5 and must raise neither.
  const struct {
    Status status;
    bool printing;
    bool error;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, false, false}, {{1, 0, 0, 0, 0, 0}, true, false},
      {{0, 0x80, 0, 0, 0, 0}, true, false}, {{0, 0, 0, 1, 0, 0}, false, true},
      {{0, 0, 0xFF, 0, 0xFF, 0xFF}, false, false}, {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, true},
  };
  for (const auto& c : cases) {
    // These cases have no names, so the bytes themselves identify the failing one.
    SCOPED_TRACE(testing::PrintToString(c.status));
    EXPECT_EQ(UpdateDialog::IsPrinting(c.status), c.printing);
    // With all bytes 0xFF both functions return true. Neither suppresses the other; that printing
    // is reported first is decided in ReadSerialAndStatus.
    EXPECT_EQ(UpdateDialog::HasPrinterError(c.status), c.error);
  }
}

}  // namespace
}  // namespace qj::test
