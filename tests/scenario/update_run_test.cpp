// Whole update runs against emulated printers: the road of one run, the
// choice of printers, the stops during discovery, and the ways one printer's
// update can end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "res/dialog_templates.h"
#include "tests/support/case_names.h"
#include "tests/support/string_console.h"
#include "ui/progress_dialog.h"
#include "tests/scenario/scenario_support.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/window_test_access.h"
#include "update/image_transfer.h"

namespace qj {
namespace {

using qjemu::Mode;
using qjemu::Step;
using testing::ElementsAreArray;
using testing::IsEmpty;
using namespace test;

class UpdateRunTest : public ScenarioFixture {
 protected:
  void TearDown() override { DrainMessages(); }

  void ExpectPortsClosed() {
    for (std::size_t i = 0; i < bus_.PrinterCount(); ++i) {
      EXPECT_EQ(bus_.OpenPipes(bus_.PrinterName(i)), 0) << "printer " << i + 1;
    }
  }
  void ExpectNothingSent(const qjemu::PrinterModel& printer) {
    for (int kind : {0, 1, 3}) EXPECT_EQ(printer.ImageBytesReceived(kind), 0u) << "kind " << kind;
  }
};

// The road of one run with the defaults and an idle printer, line by line,
// wait by wait.
TEST_F(UpdateRunTest, OneIdlePrinterTakesTheRoadOfOneRun) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  const AreaTexts before = AreasOf(printer);

  EXPECT_EQ(RunProgram(), 0);

  const auto log = OneSuccessfulRunLog(before);
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  const auto waits = ExpectedWaits().StatusReply().Update().ResetWait();
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(waits.sleeps));
  EXPECT_EQ(clock_.Elapsed(), kOnePrinterRunWaitsMs);
  EXPECT_EQ(clock_.SleptTotal(), kOnePrinterRunWaitsMs);

  EXPECT_THAT(CommandNames(printer), ElementsAreArray(ExpectedCommands().DiscoveredAndUpdated().names));
  EXPECT_EQ(printer.mode(), Mode::kNormal);
  EXPECT_EQ(AreasOf(printer), Carried());
  EXPECT_EQ(printer.ProtocolViolations(), 0u);
  EXPECT_EQ(printer.StrayBytes(), 0u);
  EXPECT_EQ(printer.ImageBytesReceived(0), kSentBytes[0]);
  EXPECT_EQ(printer.ImageBytesReceived(1), kSentBytes[1]);
  EXPECT_EQ(printer.ImageBytesReceived(3), kSentBytes[2]);
  ExpectPortsClosed();
}

// The transfer's progress dialog moves on a time base of the three images'
// transfer times and the addend: 50.2 s from its creation.
TEST_F(UpdateRunTest, TheTransferDialogMovesOnATimeBaseOf50200Ms) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  WindowProbe probe;
  const ProgressDialog* seen = nullptr;
  std::uint32_t startTick = 0;
  std::uint32_t duration = 0;
  WindowHandle owner = 0;
  WindowHandle mainDialog = 0;
  AfterCommand(printer, "prepare image 'p'", 1, [&] {
    probe.PostAction([&] {
      seen = dynamic_cast<const ProgressDialog*>(WindowProbe::FindByCaption("Upgrade"));
      if (seen == nullptr) return;
      startTick = seen->startTick();
      duration = seen->durationMs();
      owner = seen->owner();
      if (MainWindow() != nullptr) mainDialog = MainWindow()->handle();
    });
  });

  EXPECT_EQ(RunProgram(), 0);

  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(duration, 50200u);
  // Created right after the check before the download: the clock's start,
  // two status replies, the settle wait, the reopen pause, the check.
  EXPECT_EQ(startTick, 1000u + 50 + 50 + 10000 + 100 + 1500);
  EXPECT_NE(mainDialog, 0u);
  EXPECT_EQ(owner, mainDialog);
}

// A printer busy for a while after each wake-up is asked again every 500 ms.
TEST_F(UpdateRunTest, APrinterBusyAfterItsWakeUpIsPolledEvery500Ms) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  printer.Change([](qjemu::Behaviour& b) { b.busyAfterWakeUpMs = 1200; });
  const AreaTexts old = AreasOf(printer);

  EXPECT_EQ(RunProgram(), 0);

  const auto log = OneSuccessfulRunLog(old);
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  // Requests 0, 550 and 1100 ms after the wake-up find it busy, the one at
  // 1650 ms does not.
  ExpectedWaits poll;
  poll.StatusReply().Wait(500).StatusReply().Wait(500).StatusReply().Wait(500);
  ExpectedWaits waits;
  waits.sleeps = poll.sleeps;
  waits.StatusReply();
  waits.sleeps.insert(waits.sleeps.end(), poll.sleeps.begin(), poll.sleeps.end());
  waits.StatusReply().LoaderSettle().ReopenPause().BeforeCheck().Images().ReportWait().ResetWait();
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(waits.sleeps));
  EXPECT_EQ(clock_.Elapsed(), kOnePrinterRunWaitsMs + 2 * 1650);
  EXPECT_EQ(printer.StatusRequests(), 8u);
  EXPECT_EQ(AreasOf(printer), Carried());
}

// A run across the wrap of the 32-bit tick count is the same run.
TEST_F(UpdateRunTest, ARunAcrossTheWrapOfTheTickCountIsUnchanged) {
  VirtualClock clock(0xFFFFFFFFu - 20000);
  qjemu::EmulatedUsbBus bus(clock);
  qjemu::PrinterModel& printer = bus.AddPrinter();
  printer.Change([](qjemu::Behaviour& b) { b.busyAfterWakeUpMs = 1200; });
  const AreaTexts old = AreasOf(printer);

  EXPECT_EQ(RunProgramOn(bus, {}, nullptr, &clock), 0);

  const auto log = OneSuccessfulRunLog(old);
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(clock.Elapsed(), kOnePrinterRunWaitsMs + 2 * 1650);
  EXPECT_LT(clock.TickCount(), 0x10000u);  // it did wrap
  EXPECT_EQ(AreasOf(printer), Carried());
}

// Progress dialogs that the system cannot create change nothing of the run:
// the waits, the status lines and the update go on without them.
TEST_F(UpdateRunTest, ProgressDialogsThatCannotBeCreatedChangeNothing) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  const AreaTexts old = AreasOf(printer);
  const std::uint64_t windowsBefore = WindowsCreatedOnThisThread();
  // From the first command on, after the main dialog exists.
  AfterCommand(printer, "wake-up", 1, [] { FailNextWindowCreations(100); });

  EXPECT_EQ(RunProgram(), 0);
  FailNextWindowCreations(0);

  EXPECT_EQ(WindowsCreatedOnThisThread() - windowsBefore, 1u);  // only the main dialog
  const auto log = OneSuccessfulRunLog(old);
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(ExpectedWaits().StatusReply().Update().ResetWait().sleeps));
  EXPECT_EQ(clock_.Elapsed(), kOnePrinterRunWaitsMs);
  EXPECT_EQ(AreasOf(printer), Carried());
}

// Devices of other makers and devices that cannot describe themselves are
// not counted; the printers keep their order.
TEST_F(UpdateRunTest, ForeignDevicesAreSkipped) {
  bus_.AddOtherDevice();
  qjemu::PrinterModel& first = bus_.AddPrinter();
  qjemu::OtherDevice mute;
  mute.infoReadable = false;
  bus_.AddOtherDevice(mute);
  qjemu::PrinterModel& second = bus_.AddPrinter();
  const AreaTexts old = FreshAreas();

  EXPECT_EQ(RunProgram(), 0);

  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Discovered({"QJ417-0002", "QJ417-0004"})
                       .Updated("QJ417-0002", old)
                       .Updated("QJ417-0004", old)
                       .Success()
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(AreasOf(first), Carried());
  EXPECT_EQ(AreasOf(second), Carried());
  EXPECT_EQ(clock_.Elapsed(), ExpectedWaits().StatusReply().StatusReply().Update().Update().ResetWait().Total());
}

struct SerialCase {
  const char* name;
  std::string serial;  // as the printer holds it
  std::string logged;  // as the log shows it
};

void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

class SerialTextTest : public UpdateRunTest, public testing::WithParamInterface<SerialCase> {};

// A printer's serial text is logged as it stands: never taken as a format,
// line breaks spelled out, 24 bytes at most.
TEST_P(SerialTextTest, IsLoggedAsItStands) {
  const SerialCase& c = GetParam();
  qjemu::PrinterConfig config;
  config.serial = c.serial;
  qjemu::PrinterModel& printer = bus_.AddPrinter(config);
  const AreaTexts old = AreasOf(printer);

  EXPECT_EQ(RunProgram(), 0);

  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Discovered({c.logged})
                       .Updated(c.logged, old)
                       .Success()
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
}

INSTANTIATE_TEST_SUITE_P(
    Serials, SerialTextTest,
    testing::Values(SerialCase{"FormatDirectives", "%s%n%x%d%%%p", "%s%n%x%d%%%p"},
                    SerialCase{"LineBreaks", "QJ\r\n417\n", "QJ<CR><LF>417<LF>"},
                    SerialCase{"TwentyFourCharactersWithoutZero", "ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRSTUVWX"},
                    SerialCase{"Empty", "", ""}),
    qj::test::NameMember());

// ---------------------------------------------------------------- selection

struct SelectionCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::size_t> printing;  // printers (0-based) that are printing
  int target;                         // 0: every printer
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class PrinterSelectionTest : public UpdateRunTest, public testing::WithParamInterface<SelectionCase> {};

// The emulated bus, noting which devices the run lets go of, and how many
// commands the chosen printer had had by then.
class LetGoRecorder final : public UsbLibrary {
 public:
  LetGoRecorder(qjemu::EmulatedUsbBus& bus, const qjemu::PrinterModel* chosen) : bus_(bus), chosen_(chosen) {}
  int UsbGetDeviceNum() override { return bus_.UsbGetDeviceNum(); }
  int UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) override {
    return bus_.UsbGetDeviceInfo(index, identification, deviceName);
  }
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override {
    return bus_.UsbOpenBulk3(pipeName, deviceName);
  }
  void LetGo(const char* deviceName) override {
    letGo.emplace_back(deviceName);
    commandsOfChosen.push_back(chosen_ != nullptr ? chosen_->Commands().size() : 0);
  }

  std::vector<std::string> letGo;
  std::vector<std::size_t> commandsOfChosen;

 private:
  qjemu::EmulatedUsbBus& bus_;
  const qjemu::PrinterModel* chosen_;
};

TEST_P(PrinterSelectionTest, UpdatesTheChosenPrintersAfterReadingEverySerial) {
  const SelectionCase& c = GetParam();
  for (std::size_t i = 0; i < 3; ++i) bus_.AddPrinter();
  for (std::size_t i : c.printing) {
    bus_.Printer(i).Change([](qjemu::Behaviour& b) { b.firstBlock = qjemu::kPrinting; });
  }
  const AreaTexts old = FreshAreas();
  LetGoRecorder recorder(bus_, c.target != 0 ? &bus_.Printer(static_cast<std::size_t>(c.target - 1)) : nullptr);

  EXPECT_EQ(RunProgramOn(recorder, c.arguments), 0);

  // The printers that are only read go back to their drivers right after
  // the discovery, before the chosen one is woken for its update.
  std::vector<std::string> onlyRead;
  for (std::size_t i = 0; i < 3; ++i) {
    if (c.target != 0 && c.target != static_cast<int>(i + 1)) onlyRead.push_back(bus_.PrinterName(i));
  }
  EXPECT_THAT(recorder.letGo, ElementsAreArray(onlyRead));
  EXPECT_THAT(recorder.commandsOfChosen, testing::Each(ExpectedCommands().StatusConversation().names.size()));

  ExpectedLog log;
  log.Start().CarriedVersions();
  if (c.target != 0) log.Target(c.target);
  log.Discovered(Serials(3));
  ExpectedWaits waits;
  waits.StatusReply().StatusReply().StatusReply();
  for (std::size_t i = 0; i < 3; ++i) {
    if (c.target == 0 || c.target == static_cast<int>(i + 1)) {
      log.Updated(SerialOf(i), old);
      waits.Update();
    }
  }
  log.Success().End();
  waits.ResetWait();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(waits.sleeps));
  EXPECT_EQ(clock_.Elapsed(), waits.Total());

  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("printer " + std::to_string(i + 1));
    const qjemu::PrinterModel& printer = bus_.Printer(i);
    const bool chosen = c.target == 0 || c.target == static_cast<int>(i + 1);
    EXPECT_THAT(CommandNames(printer),
                ElementsAreArray(chosen ? ExpectedCommands().DiscoveredAndUpdated().names
                                        : ExpectedCommands().StatusConversation().names));
    EXPECT_EQ(AreasOf(printer), chosen ? Carried() : old);
    EXPECT_EQ(printer.mode(), Mode::kNormal);
    EXPECT_EQ(printer.ProtocolViolations(), 0u);
  }
  ExpectPortsClosed();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, PrinterSelectionTest,
    testing::Values(SelectionCase{"NoArgument", {}, {}, 0},
                    // Only the target is checked: printing printers beside it do not matter.
                    SelectionCase{"SecondOfThreeBesidePrintingOnes", {"2"}, {0, 2}, 2},
                    SelectionCase{"Zero", {"0"}, {}, 0}, SelectionCase{"Negative", {"-1"}, {}, 0},
                    SelectionCase{"NotANumber", {"abc"}, {}, 0},
                    SelectionCase{"DigitsThenLetters", {"2abc"}, {}, 2},
                    SelectionCase{"LeadingBlank", {" 2"}, {}, 2}, SelectionCase{"PlusSign", {"+2"}, {}, 2},
                    SelectionCase{"FurtherArgumentsIgnored", {"3", "1"}, {}, 3},
                    SelectionCase{"HexadecimalIsNotRead", {"0x2"}, {}, 0}),
    qj::test::NameMember());

// ------------------------------------------------------ stops in discovery

struct DiscoveryStopCase {
  const char* name;
  std::vector<std::string> arguments;
  // Sets up the bus; the printers it adds are the ones checked below.
  std::function<void(qjemu::EmulatedUsbBus&)> arrange;
  // The lines between the carried versions and the end line.
  std::vector<std::string> lines;
  std::vector<std::uint32_t> sleeps;
  // Per printer, the commands it receives.
  std::vector<std::vector<std::string>> commands;
};

void ThreePrintersSecond(qjemu::EmulatedUsbBus& bus, const std::function<void(qjemu::Behaviour&)>& change) {
  for (int i = 0; i < 3; ++i) bus.AddPrinter();
  bus.Printer(1).Change(change);
}

std::vector<DiscoveryStopCase> DiscoveryStopCases() {
  const auto conversation = ExpectedCommands().StatusConversation().names;
  // The busy poll: the first request right after the wake-up, then one every
  // 500 ms until a busy reply comes more than 10 s after the wake-up.
  ExpectedWaits busyPoll;
  busyPoll.StatusReply().StatusReply();
  for (int i = 0; i < 19; ++i) busyPoll.Wait(500).StatusReply();
  ExpectedCommands busyCommands;
  busyCommands.StatusConversation();
  for (int i = 0; i < 19; ++i) busyCommands.Command("status request '0'");

  return {
      {"NoPrinterOnlyAForeignDevice",
       {},
       [](qjemu::EmulatedUsbBus& bus) { bus.AddOtherDevice(); },
       FailureLines(text::kCheckConnectedPrinters, text::kNotConnected),
       {},
       {}},
      {"TargetBeyondThePrinterCount",
       {"4"},
       [](qjemu::EmulatedUsbBus& bus) {
         for (int i = 0; i < 3; ++i) bus.AddPrinter();
       },
       {InfoLine("Target printer = 4"), ErrorLine(text::kNoTarget), ErrorLine(text::kNotConnected)},
       {},
       {{}, {}, {}}},
      // A number beyond the int range names no printer rather than wrapping.
      {"TargetBeyondTheIntRange",
       {"99999999999"},
       [](qjemu::EmulatedUsbBus& bus) { bus.AddPrinter(); },
       {InfoLine("Target printer = 2147483647"), ErrorLine(text::kNoTarget), ErrorLine(text::kNotConnected)},
       {},
       {{}}},
      {"SecondOfThreePrinting",
       {},
       [](qjemu::EmulatedUsbBus& bus) {
         ThreePrintersSecond(bus, [](qjemu::Behaviour& b) { b.firstBlock = qjemu::kPrinting; });
       },
       {ErrorLine(text::kUnderPrinting)},
       {50, 50},
       {conversation, conversation, {}}},
      {"SecondOfThreeInError",
       {},
       [](qjemu::EmulatedUsbBus& bus) {
         ThreePrintersSecond(bus, [](qjemu::Behaviour& b) { b.firstBlock = qjemu::ErrorStatus(0x21); });
       },
       {ErrorLine(text::kPrinterError)},
       {50, 50},
       {conversation, conversation, {}}},
      {"SecondPrintingInItsSecondBlock",
       {},
       [](qjemu::EmulatedUsbBus& bus) {
         ThreePrintersSecond(bus, [](qjemu::Behaviour& b) {
           b.secondBlockInUse = true;
           b.secondBlock = qjemu::kPrinting;
         });
       },
       {ErrorLine(text::kUnderPrinting)},
       {50, 50},
       {conversation, conversation, {}}},
      {"SecondPrintingAndInErrorGivesOnlyThePrintingLine",
       {},
       [](qjemu::EmulatedUsbBus& bus) {
         ThreePrintersSecond(bus, [](qjemu::Behaviour& b) { b.firstBlock = {0x01, 0x00, 0x00, 0x07, 0x00, 0x00}; });
       },
       {ErrorLine(text::kUnderPrinting)},
       {50, 50},
       {conversation, conversation, {}}},
      {"SecondBusyForever",
       {},
       [](qjemu::EmulatedUsbBus& bus) {
         ThreePrintersSecond(bus, [](qjemu::Behaviour& b) { b.faults.busyForever = true; });
       },
       FailureLines(text::kCommandGetSerial, text::kFailed),
       busyPoll.sleeps,
       {conversation, busyCommands.names, {}}},
      {"TargetPrinting",
       {"2"},
       [](qjemu::EmulatedUsbBus& bus) {
         ThreePrintersSecond(bus, [](qjemu::Behaviour& b) { b.firstBlock = qjemu::kPrinting; });
       },
       {InfoLine("Target printer = 2"), ErrorLine(text::kUnderPrinting)},
       {50, 50},
       {conversation, conversation, {}}},
  };
}

void PrintTo(const DiscoveryStopCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryStopTest : public UpdateRunTest, public testing::WithParamInterface<DiscoveryStopCase> {};

// A stop during discovery: exit code 1, no printer count line, no printer in
// loader mode, no reset wait.
TEST_P(DiscoveryStopTest, StopsBeforeAnyPrinterIsSwitchedAndSkipsTheResetWait) {
  const DiscoveryStopCase& c = GetParam();
  c.arrange(bus_);
  const AreaTexts old = FreshAreas();

  EXPECT_EQ(RunProgram(c.arguments), 1);

  ExpectedLog log;
  log.Start().CarriedVersions();
  for (const std::string& line : c.lines) log.Line(line);
  log.End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(c.sleeps));
  EXPECT_EQ(clock_.Elapsed(), clock_.SleptTotal());

  ASSERT_EQ(bus_.PrinterCount(), c.commands.size());
  for (std::size_t i = 0; i < bus_.PrinterCount(); ++i) {
    SCOPED_TRACE("printer " + std::to_string(i + 1));
    const qjemu::PrinterModel& printer = bus_.Printer(i);
    EXPECT_THAT(CommandNames(printer), ElementsAreArray(c.commands[i]));
    EXPECT_EQ(printer.mode(), Mode::kNormal);
    EXPECT_EQ(AreasOf(printer), old);
    EXPECT_EQ(printer.ProtocolViolations(), 0u);
  }
  // The run ends with its port destroyed, whatever it had left open.
  ExpectPortsClosed();
}

INSTANTIATE_TEST_SUITE_P(Stops, DiscoveryStopTest, testing::ValuesIn(DiscoveryStopCases()),
                         qj::test::NameMember());

// ------------------------------------------------------ one printer's end

// The first of two printers fails in its update: its loader mode is still
// left, its end line written, the second printer is not touched, the reset
// wait runs and the exit code is 2.
struct PrinterFailureCase {
  const char* name;
  std::function<void(qjemu::PrinterModel&)> arrange;
  // The first printer's lines from its start line to its end line.
  std::vector<std::string> lines;
  // Its waits from its wake-up up to the failure.
  std::vector<std::uint32_t> sleeps;
  std::uint64_t consumedMs;
  std::vector<std::string> commands;
  AreaTexts areas;
  std::uint64_t data1Bytes;
};

void PrintTo(const PrinterFailureCase& c, std::ostream* os) { *os << c.name; }

std::vector<PrinterFailureCase> PrinterFailureCases() {
  const std::string s = "QJ417-0001";
  const AreaTexts old = FreshAreas();
  const auto inLoader = [&] { return ExpectedLog().PrinterStart(s).LoaderMode(); };
  const auto toLoader = [] { return ExpectedWaits().StatusReply().LoaderSettle().ReopenPause(); };
  const auto toBefore = [] {
    return ExpectedCommands().StatusConversation().StatusConversation().EnterLoader().VersionRequest();
  };
  // A flipped bit in DATA2(T)'s version text ("318D81" at area start +
  // 0x100): its last character, at an odd address, becomes '0', and the
  // area's word sum drops by one.
  AreaTexts corrupted = Carried();
  corrupted.versions[1] = "318D80";
  corrupted.checksums[1] = "BF3D";
  // At 8000 bytes a second each 4096-byte block takes 512 ms: the 235th
  // block passes the 120 s limit; the printer's commands before it took 4 ms.
  constexpr std::uint32_t kBlocksInTime = 235;

  return {
      {"StallInData1",
       [](qjemu::PrinterModel& p) {
         p.Change([](qjemu::Behaviour& b) { b.faults.stall = qjemu::Trigger{Step::kImageData, 0, 0, 0}; });
       },
       inLoader().Before(old).Loading(1).Failure(text::kTimeOutDownload, text::kFailedTimeOut).PrinterEnd(s).lines,
       // The stalled block may take the image's whole limit; that limit ends
       // it, and the time-out lines say so.
       toLoader().BeforeCheck().Images(1).sleeps, 120000, toBefore().Image(0).Reset().names,
       Compose(Area::kErased, Area::kOld, Area::kOld), 0},
      {"SlowLinkPassesTheTimeLimitInData1",
       [](qjemu::PrinterModel& p) { p.Change([](qjemu::Behaviour& b) { b.faults.linkBytesPerSecond = 8000; }); },
       inLoader().Before(old).Loading(1).Failure(text::kTimeOutDownload, text::kFailedTimeOut).PrinterEnd(s).lines,
       toLoader().BeforeCheck().Images(1).sleeps, 4 + kBlocksInTime * 512, toBefore().Image(0).Reset().names,
       Compose(Area::kErased, Area::kOld, Area::kOld), kBlocksInTime * 4096ull},
      {"CorruptedMemoryFailsTheVerification",
       [](qjemu::PrinterModel& p) {
         p.Change([](qjemu::Behaviour& b) { b.faults.corruptions.push_back({0x0F0105, 0x01}); });
       },
       inLoader()
           .Before(old)
           .Loading()
           .After(corrupted)
           .Failure(text::kVerifyAfter, text::kFailed)
           .PrinterEnd(s)
           .lines,
       toLoader().BeforeCheck().Images().ReportWait().sleeps, 0,
       toBefore().Image(0).Image(1).Image(2).VersionRequest().Reset().names, corrupted, kSentBytes[0]},
      {"WrongHeaderBefore",
       [](qjemu::PrinterModel& p) {
         p.Change([](qjemu::Behaviour& b) { b.faults.wrongHeader = qjemu::Trigger{Step::kVersionRequest, 0, 0, 0}; });
       },
       inLoader().Failure(text::kVersionCheckBefore, text::kFailedVersionInformation).PrinterEnd(s).lines,
       toLoader().ReportWait().sleeps, 0, toBefore().Reset().names, old, 0},
      {"ShortReportBefore",
       [](qjemu::PrinterModel& p) {
         p.Change([](qjemu::Behaviour& b) {
           b.faults.shortRead = qjemu::ByteFault{qjemu::Trigger{Step::kVersionRequest, 0, 0, 0}, 40};
         });
       },
       inLoader().Failure(text::kVersionCheckBefore, text::kFailedVersionInformation).PrinterEnd(s).lines,
       toLoader().ReportWait().sleeps, 0, toBefore().Reset().names, old, 0},
      {"WrongHeaderAfter",
       [](qjemu::PrinterModel& p) {
         p.Change([](qjemu::Behaviour& b) { b.faults.wrongHeader = qjemu::Trigger{Step::kVersionRequest, 0, 1, 0}; });
       },
       inLoader().Before(old).Loading().Failure(text::kVersionAfter, text::kFailed).PrinterEnd(s).lines,
       toLoader().BeforeCheck().Images().ReportWait().sleeps, 0,
       toBefore().Image(0).Image(1).Image(2).VersionRequest().Reset().names, Carried(), kSentBytes[0]},
  };
}

class PrinterFailureTest : public UpdateRunTest, public testing::WithParamInterface<PrinterFailureCase> {};

TEST_P(PrinterFailureTest, TheFailedPrinterIsResetAndTheNextIsLeftUntouched) {
  const PrinterFailureCase& c = GetParam();
  qjemu::PrinterModel& first = bus_.AddPrinter();
  qjemu::PrinterModel& second = bus_.AddPrinter();
  c.arrange(first);
  const AreaTexts old = FreshAreas();

  EXPECT_EQ(RunProgram(), 2);

  ExpectedLog log;
  log.Start().CarriedVersions().Discovered(Serials(2));
  for (const std::string& line : c.lines) log.Line(line);
  log.End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  ExpectedWaits waits;
  waits.StatusReply().StatusReply();
  for (std::uint32_t ms : c.sleeps) waits.Wait(ms);
  waits.ResetWait();
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(waits.sleeps));
  EXPECT_EQ(clock_.Elapsed(), waits.Total() + c.consumedMs);

  EXPECT_THAT(CommandNames(first), ElementsAreArray(c.commands));
  EXPECT_EQ(first.mode(), Mode::kNormal);
  EXPECT_EQ(AreasOf(first), c.areas);
  EXPECT_EQ(first.ImageBytesReceived(0), c.data1Bytes);
  EXPECT_EQ(first.ProtocolViolations(), 0u);

  EXPECT_THAT(CommandNames(second), ElementsAreArray(ExpectedCommands().StatusConversation().names));
  EXPECT_EQ(second.mode(), Mode::kNormal);
  EXPECT_EQ(AreasOf(second), old);
  ExpectPortsClosed();
}

INSTANTIATE_TEST_SUITE_P(Failures, PrinterFailureTest, testing::ValuesIn(PrinterFailureCases()),
                         qj::test::NameMember());

TEST_F(UpdateRunTest, APrinterHoldingTheNewestDataEntersAndLeavesLoaderModeAndSendsNothing) {
  qjemu::PrinterConfig config;
  config.serial = "QJ417-NEW";
  config.initialVersions = {"316F83", "318D81", "317B31"};
  qjemu::PrinterModel& printer = bus_.AddPrinter(config);
  // Versions equal to the carried ones; the checksums of a printer whose
  // images were never written differ, and take no part in the decision.
  const AreaTexts held = AreasOf(printer);
  ASSERT_EQ(std::vector<std::string>(held.versions, held.versions + 3),
            std::vector<std::string>(Carried().versions, Carried().versions + 3));
  ASSERT_NE(held, Carried());
  CountingImageMemory memory;
  const std::uint64_t windowsBefore = WindowsCreatedOnThisThread();

  EXPECT_EQ(RunProgram({}, &memory), 0);

  // The main dialog, the loader-mode wait's dialog and the version check's:
  // no transfer dialog.
  EXPECT_EQ(WindowsCreatedOnThisThread() - windowsBefore, 3u);
  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Discovered({"QJ417-NEW"})
                       .PrinterStart("QJ417-NEW")
                       .LoaderMode()
                       .Before(held)
                       .Line(ErrorLine(text::kNewest))
                       .PrinterEnd("QJ417-NEW")
                       .Success()
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  const auto waits =
      ExpectedWaits().StatusReply().StatusReply().LoaderSettle().ReopenPause().BeforeCheck().ResetWait();
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(waits.sleeps));
  EXPECT_EQ(clock_.Elapsed(), waits.Total());

  EXPECT_EQ(memory.allocations, 0);  // nothing loaded
  const auto commands =
      ExpectedCommands().StatusConversation().StatusConversation().EnterLoader().VersionRequest().Reset();
  EXPECT_THAT(CommandNames(printer), ElementsAreArray(commands.names));
  ExpectNothingSent(printer);
  EXPECT_EQ(printer.mode(), Mode::kNormal);
  EXPECT_EQ(AreasOf(printer), held);
  EXPECT_EQ(printer.ProtocolViolations(), 0u);
}

TEST_F(UpdateRunTest, AResetThatFailsAfterAVerifiedTransferFailsThePrinterAndLeavesTheBarShort) {
  // The printer's own time goes through a hook, so the test can act while
  // the reset command stalls.
  HookClock printerClock(clock_);
  qjemu::EmulatedUsbBus bus(printerClock);
  qjemu::PrinterModel& printer = bus.AddPrinter();
  printer.Change([](qjemu::Behaviour& b) {
    b.faults.stall = qjemu::Trigger{qjemu::Step::kResetLoaderMode, qjemu::kAnyKind, 0, 0};
  });
  const AreaTexts old = AreasOf(printer);
  // The bar is moved to 100 through a position update, which first handles
  // the thread's messages: a message posted during the reset is handled
  // only if that move comes.
  WindowProbe probe;
  printerClock.onConsume = [&] { probe.PostAction([] {}); };

  EXPECT_EQ(RunProgramOn(bus), 2);

  EXPECT_EQ(probe.handled(), 0);
  EXPECT_EQ(QueuedMessageCount(), 1u);
  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Discovered({"QJ417-0001"})
                       .PrinterStart("QJ417-0001")
                       .LoaderMode()
                       .Before(old)
                       .Loading()
                       .After(Carried())
                       .Failure(text::kCommandReset, text::kFailed)
                       .PrinterEnd("QJ417-0001")
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  const auto waits = ExpectedWaits().StatusReply().Update().ResetWait();
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(waits.sleeps));
  EXPECT_EQ(clock_.Elapsed(), waits.Total() + qjemu::kTransferTimeoutMs);
  // The images landed and verified; the printer never heard the reset.
  EXPECT_EQ(AreasOf(printer), Carried());
  EXPECT_EQ(printer.mode(), Mode::kLoader);
  const auto commands = ExpectedCommands().DiscoveredAndUpdated();
  EXPECT_THAT(CommandNames(printer),
              ElementsAreArray(commands.names.begin(), commands.names.end() - 1));
  EXPECT_EQ(printer.ProtocolViolations(), 0u);
  EXPECT_EQ(bus.OpenPipes(bus.PrinterName(0)), 0);
}

TEST_F(UpdateRunTest, TheTransferBarIsMovedTo100OnlyAfterASuccessfulReset) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  WindowProbe probe;
  int barSeen = -1;
  // Posted during the reset, the look is handled by the move to 100, just
  // before the bar moves: it sees where the after-check left it.
  AfterCommand(printer, "reset loader mode", 1, [&] {
    probe.PostAction([&] {
      if (Window* transfer = WindowProbe::FindByCaption("Upgrade")) {
        barSeen = static_cast<int>(transfer->QueryDlgItem(kIdcProgressBar, Msg::ProgressGetPos));
      }
    });
  });

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_EQ(probe.handled(), 1);
  EXPECT_EQ(barSeen, 99);
  EXPECT_EQ(QueuedMessageCount(), 0u);
}

struct TimerCase {
  const char* name;
  const char* settings;
  std::uint32_t loaderSeconds;
  std::uint32_t resetSeconds;
  // How long the printer is away after the switch into loader mode.
  std::uint32_t reEnumerationMs = 300;
};

void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

class TimerSettingTest : public UpdateRunTest, public testing::WithParamInterface<TimerCase> {};

TEST_P(TimerSettingTest, TheRunWaitsWhatTheSettingsSay) {
  const TimerCase& c = GetParam();
  WriteSettings(c.settings);
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  printer.Change([&](qjemu::Behaviour& b) { b.reEnumerationMs = c.reEnumerationMs; });
  const AreaTexts old = AreasOf(printer);

  EXPECT_EQ(RunProgram(), 0);

  const auto log = OneSuccessfulRunLog(old);
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  const auto waits = ExpectedWaits()
                         .StatusReply()
                         .StatusReply()
                         .LoaderSettle(c.loaderSeconds)
                         .ReopenPause()
                         .BeforeCheck()
                         .Images()
                         .ReportWait()
                         .ResetWait(c.resetSeconds);
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(waits.sleeps));
  EXPECT_EQ(clock_.Elapsed(), waits.Total());
  EXPECT_EQ(AreasOf(printer), Carried());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, TimerSettingTest,
    testing::Values(TimerCase{"ResetTimerZeroGivesNoFinalWait", "ResetTimer=0\n", 10, 0},
                    TimerCase{"ResetTimerThree", "ResetTimer=3\n", 10, 3},
                    TimerCase{"LoaderTimerZeroWithAPrinterBackAtOnce", "LoaderTimer=0\n", 0, 10, 0},
                    TimerCase{"BothShort", "LoaderTimer=2\nResetTimer=1\n", 2, 1},
                    // ResetTimer is waited as read, past an hour too; only a negative
                    // value or one whose milliseconds overflow 32 bits is the default.
                    TimerCase{"ResetTimerBeyondAnHourIsWaitedAsRead", "ResetTimer=3601\n", 10, 3601},
                    TimerCase{"NegativeResetTimerIsTheDefault", "ResetTimer=-5\n", 10, 10},
                    TimerCase{"HugeTimersAreTheDefault", "LoaderTimer=5000000\nResetTimer=4294968\n", 10, 10},
                    TimerCase{"LoaderTimerBeyondAnHourIsTheDefault", "LoaderTimer=3601\n", 10, 10},
                    TimerCase{"EmptyValueIsTheDefault", "ResetTimer=\n", 10, 10},
                    // The leading number of the value, as the profile reader
                    // takes it; without one, a typo and the default.
                    TimerCase{"TextWithoutDigitsIsTheDefault", "ResetTimer=ten\n", 10, 10},
                    TimerCase{"LoaderTimerTypoIsTheDefault", "LoaderTimer=ten\nResetTimer=0\n", 10, 0},
                    TimerCase{"LeadingDigitsCount", "ResetTimer=2s\n", 10, 2}),
    qj::test::NameMember());

// Typos in both timers with three printers: each printer settles for the
// default, the final wait is the default, and standard error says so once
// for each key, however many printers read it. A good value says nothing.
TEST_F(UpdateRunTest, TimerTyposAreSaidOnceOnStandardErrorAndGetTheDefault) {
  StringConsole console;
  console_ = &console;
  WriteSettings("LoaderTimer=O10\nResetTimer=-3\n");
  for (int i = 0; i < 3; ++i) bus_.AddPrinter();

  EXPECT_EQ(RunProgram(), 0);

  auto waits = ExpectedWaits().StatusReply().StatusReply().StatusReply();
  for (int i = 0; i < 3; ++i) {
    waits.StatusReply().LoaderSettle(10).ReopenPause().BeforeCheck().Images().ReportWait();
  }
  waits.ResetWait(10);
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(waits.sleeps));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(AreasOf(bus_.Printer(i)), Carried());
  EXPECT_EQ(console.err,
            "dlqj417: DLQJ417.ini: LoaderTimer=O10 is not a number; the default of 10 seconds is used\n"
            "dlqj417: DLQJ417.ini: ResetTimer=-3 is negative or too large; the default of 10 seconds is used\n");

  console.err.clear();
  WriteSettings("LoaderTimer=1\nResetTimer=0\n");
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(console.err, "");
}

// The settle wait is what lets a printer come back after the switch: with
// none, a printer still away is not found when the port is opened again.
TEST_F(UpdateRunTest, WithoutTheSettleWaitAPrinterStillAwayCannotBeReopened) {
  WriteSettings("LoaderTimer=0\n");
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  printer.Change([](qjemu::Behaviour& b) { b.reEnumerationMs = 300; });

  EXPECT_EQ(RunProgram(), 2);

  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Discovered({"QJ417-0001"})
                       .PrinterStart("QJ417-0001")
                       .Failure(text::kOpenDownload, text::kNotConnected)
                       .PrinterEnd("QJ417-0001")
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  const auto waits = ExpectedWaits().StatusReply().StatusReply().ReopenPause().ResetWait();
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(waits.sleeps));
  EXPECT_EQ(clock_.Elapsed(), waits.Total());
  // Loader mode cannot be left without a port: the printer stays a loader.
  EXPECT_EQ(printer.mode(), Mode::kLoader);
  EXPECT_THAT(CommandNames(printer),
              ElementsAreArray(ExpectedCommands().StatusConversation().StatusConversation().EnterLoader().names));
  ExpectPortsClosed();
}

class ImageLoadFailureTest : public UpdateRunTest, public testing::WithParamInterface<int> {};

// The images cannot be assembled: one line 2008, loader mode left again,
// nothing announced or sent, every buffer given back.
TEST_P(ImageLoadFailureTest, FailsThePrinterAndResetsItsLoaderMode) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  const AreaTexts old = AreasOf(printer);
  CountingImageMemory memory(GetParam());

  EXPECT_EQ(RunProgram({}, &memory), 2);

  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Discovered({"QJ417-0001"})
                       .PrinterStart("QJ417-0001")
                       .LoaderMode()
                       .Before(old)
                       .Line(ErrorLine(text::kFailed))
                       .PrinterEnd("QJ417-0001")
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  const auto waits =
      ExpectedWaits().StatusReply().StatusReply().LoaderSettle().ReopenPause().BeforeCheck().ResetWait();
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(waits.sleeps));
  EXPECT_EQ(clock_.Elapsed(), waits.Total());

  EXPECT_EQ(memory.allocations, GetParam());
  EXPECT_EQ(memory.live, 0);
  const auto commands =
      ExpectedCommands().StatusConversation().StatusConversation().EnterLoader().VersionRequest().Reset();
  EXPECT_THAT(CommandNames(printer), ElementsAreArray(commands.names));
  ExpectNothingSent(printer);
  EXPECT_EQ(printer.mode(), Mode::kNormal);
  EXPECT_EQ(AreasOf(printer), old);
}

// The first, second or third image's buffer cannot be had.
INSTANTIATE_TEST_SUITE_P(FailingAllocation, ImageLoadFailureTest, testing::Values(1, 2, 3));

}  // namespace
}  // namespace qj
