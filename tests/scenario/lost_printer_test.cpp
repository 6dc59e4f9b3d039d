// Runs that lose the printer, at each step from its first wake-up to its
// reset: the printer leaves the bus in the middle of a write (the emulator's
// disconnect fault) or right after a command (unplugged by the test). Every
// run ends, in bounded virtual time, with the lines and the exit code of the
// step where the printer went; loader mode is left wherever the link allows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/scenario/scenario_support.h"
#include "tests/support/case_names.h"
#include "update/image_transfer.h"

namespace qj {
namespace {

using qjemu::Mode;
using qjemu::Step;
using testing::ElementsAreArray;
using namespace test;

// One way of losing a printer, with everything the run must leave behind. The defaults fit a loss
// during the update of a single printer that is still in normal mode; a case names just what
// differs. Designated initializers must keep the order of these members.
struct LostCase {
  std::string name;
  int printers = 1;
  std::function<void(qjemu::EmulatedUsbBus&)> arrange;
  // 2 is for a failure once the updates have begun. The discovery cases set 1, and the case where
  // the printer goes after its reset sets 0.
  int exitCode = 2;
  // The lines between the carried versions and the end line.
  std::vector<std::string> lines;
  // The sleeps the tool asks of the virtual clock, in milliseconds and in order. They show how far
  // the run came: a step that was cut off leaves out the wait that would have followed it.
  std::vector<std::uint32_t> sleeps;
  // Time the emulator takes beyond the tool's sleeps (transfer timeouts).
  std::uint64_t consumedMs = 0;
  // The first printer's end state.
  std::vector<std::string> commands;
  // Normal for a printer lost before it heard the loader-mode command, or one that heard its
  // reset. A printer lost between the two stays in loader mode, because the reset cannot reach it.
  Mode mode = Mode::kNormal;
  AreaTexts areas;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the bytes of the struct.
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

// Unplugs printer `which` after the occurrence-th command named command of
// printer `watched`.
std::function<void(qjemu::EmulatedUsbBus&)> UnplugAfter(const std::string& command, int occurrence,
                                                        std::size_t watched = 0, std::size_t which = 0) {
  // Copies the arguments, because the function is called long after LostCases() has returned. The
  // inner lambda keeps a reference to the bus, which therefore has to outlive the run. Both
  // printers must be on the bus before this is called. The watched command has been received by
  // then, so it is in the printer's list of commands, unlike one that Disconnect() cuts off.
  return [=](qjemu::EmulatedUsbBus& bus) {
    const std::string name = bus.PrinterName(which);
    AfterCommand(bus.Printer(watched), command, occurrence, [&bus, name] { bus.Unplug(name); });
  };
}

// Takes printer 0 off the bus during the write of a step. skip is the number of matching writes to
// let pass, so 1 means the second, where UnplugAfter() would say occurrence 2. kind picks the
// image, and atByte the place in its data: 89 * 4096 + 100 = 364644 is 100 bytes beyond 89 lengths
// of 4096. A command cut this way does not count as received.
std::function<void(qjemu::EmulatedUsbBus&)> Disconnect(Step step, std::uint32_t skip, int kind = qjemu::kAnyKind,
                                                       std::uint64_t atByte = 0) {
  return [=](qjemu::EmulatedUsbBus& bus) { DisconnectAt(bus.Printer(0), step, skip, kind, atByte); };
}

// The printer stays on the bus and hears the command but does not answer. Later commands still
// reach it, which sets these cases apart from the disconnects.
std::function<void(qjemu::EmulatedUsbBus&)> NoReply(Step step, std::uint32_t skip) {
  return [=](qjemu::EmulatedUsbBus& bus) {
    bus.Printer(0).Change([&](qjemu::Behaviour& b) { b.faults.noReply = qjemu::Trigger{step, qjemu::kAnyKind, skip, 0}; });
  };
}

// The cases follow the order of a run, from the first wake-up to the reset, and end with two in
// which a reply is lost but the link holds. Each expected log, wait list and command list is built
// up to the point of loss. In the case UpdateOpen no block of the second printer is expected: the
// failure of the first ends the run before the second is begun.
std::vector<LostCase> LostCases() {
  const std::string s = "QJ417-0001";
  const AreaTexts old = FreshAreas();
  // These three turn a finished chain of builder calls into the plain vector that LostCase holds.
  const auto lines = [](ExpectedLog log) { return log.lines; };
  const auto waits = [](ExpectedWaits w) { return w.sleeps; };
  const auto commands = [](ExpectedCommands c) { return c.names; };
  // The road up to the point of loss, as log, waits and commands.
  const auto inLoader = [&] { return ExpectedLog().Discovered({s}).PrinterStart(s).LoaderMode(); };
  // Two status replies: one for the discovery and one for the update's own wake-up. The settle
  // wait follows the loader-mode command, and the pause comes before the port is opened again.
  const auto toLoader = [] { return ExpectedWaits().StatusReply().StatusReply().LoaderSettle().ReopenPause(); };
  // The same road as the printer sees it: the conversation of the discovery, that of the update,
  // then the command into loader mode.
  const auto sentLoader = [] { return ExpectedCommands().StatusConversation().StatusConversation().EnterLoader(); };

  std::vector<LostCase> cases;
  // Discovery: the run stops with exit code 1 and no reset wait.
  cases.push_back({.name = "DiscoveryWakeUp",
                   .arrange = Disconnect(Step::kWakeUp, 0),
                   .exitCode = 1,
                   .lines = FailureLines(text::kCommandGetSerial, text::kFailed),
                   .sleeps = {},
                   .commands = {},
                   .areas = old});
  // The wake-up arrived and the request was cut off, so the wake-up is the one command received.
  // There is no sleep, because the wait for a reply comes after a request that was sent.
  cases.push_back({.name = "DiscoveryStatusRequest",
                   .arrange = Disconnect(Step::kStatusRequest, 0),
                   .exitCode = 1,
                   .lines = FailureLines(text::kCommandGetSerial, text::kFailed),
                   .sleeps = {},
                   .commands = {"wake-up"},
                   .areas = old});
  // Here the request arrived, so the tool waits its 50 ms before it finds the printer gone. The
  // log is the same as in the two cases before; the sleep and the commands tell them apart.
  cases.push_back({.name = "DiscoveryStatusReply",
                   .arrange = UnplugAfter("status request '0'", 1),
                   .exitCode = 1,
                   .lines = FailureLines(text::kCommandGetSerial, text::kFailed),
                   .sleeps = {50},
                   .commands = commands(ExpectedCommands().StatusConversation()),
                   .areas = old});
  // The second printer goes while the first gives its serial: it cannot be
  // opened for its own.
  cases.push_back({.name = "DiscoveryOpenOfTheNext",
                   .printers = 2,
                   .arrange = UnplugAfter("status request '0'", 1, 0, 1),
                   .exitCode = 1,
                   .lines = FailureLines(text::kOpenGetSerial, text::kNotConnected),
                   .sleeps = {50},
                   .commands = commands(ExpectedCommands().StatusConversation()),
                   .areas = old});
  // The first printer goes while the second gives its serial: the update
  // cannot open it.
  cases.push_back({.name = "UpdateOpen",
                   .printers = 2,
                   .arrange = UnplugAfter("status request '0'", 1, 1, 0),
                   .lines = lines(ExpectedLog()
                                      .Discovered({s, "QJ417-0002"})
                                      .PrinterStart(s)
                                      .Failure(text::kOpenChangeMode, text::kNotConnected)
                                      .PrinterEnd(s)),
                   .sleeps = waits(ExpectedWaits().StatusReply().StatusReply().ReopenPause().ResetWait()),
                   .commands = commands(ExpectedCommands().StatusConversation()),
                   .areas = old});
  // The update's wake-up.
  for (const auto& [name, arrange, sent] :
       {std::tuple{"UpdateWakeUp", Disconnect(Step::kWakeUp, 1), ExpectedCommands().StatusConversation()},
        std::tuple{"UpdateStatusRequest", Disconnect(Step::kStatusRequest, 1),
                   ExpectedCommands().StatusConversation().Command("wake-up")},
        std::tuple{"UpdateStatusReply", UnplugAfter("status request '0'", 2),
                   ExpectedCommands().StatusConversation().StatusConversation()}}) {
    // The first status wait belongs to the discovery. The update adds a second one just where its
    // request got through, which is the third variant. The name is made a string because comparing
    // two character pointers would compare addresses.
    const bool replyPause = std::string(name) == "UpdateStatusReply";
    ExpectedWaits w;
    w.StatusReply();
    if (replyPause) w.StatusReply();
    cases.push_back({.name = name,
                     .arrange = arrange,
                     .lines = lines(ExpectedLog()
                                        .Discovered({s})
                                        .PrinterStart(s)
                                        .Failure(text::kCommandBeforeWakeup, text::kFailed)
                                        .PrinterEnd(s)),
                     .sleeps = waits(w.ReopenPause().ResetWait()),
                     .commands = sent.names,
                     .areas = old});
  }
  // The command was cut off, so the printer did not change mode: no settle wait, no loader-mode
  // line, and no reset to try.
  cases.push_back({.name = "EnterLoaderMode",
                   .arrange = Disconnect(Step::kEnterLoaderMode, 0),
                   .lines = lines(ExpectedLog()
                                      .Discovered({s})
                                      .PrinterStart(s)
                                      .Failure(text::kCommandChangeMode, text::kFailed)
                                      .PrinterEnd(s)),
                   .sleeps = waits(ExpectedWaits().StatusReply().StatusReply().ReopenPause().ResetWait()),
                   .commands = commands(ExpectedCommands().StatusConversation().StatusConversation()),
                   .areas = old});
  // Gone during the settle wait: the port cannot be opened again, so loader
  // mode cannot be left.
  cases.push_back({.name = "LoaderSettle",
                   .arrange = UnplugAfter("enter loader mode", 1),
                   .lines = lines(ExpectedLog()
                                      .Discovered({s})
                                      .PrinterStart(s)
                                      .Failure(text::kOpenDownload, text::kNotConnected)
                                      .PrinterEnd(s)),
                   .sleeps = waits(toLoader().ResetWait()),
                   .commands = commands(sentLoader()),
                   .mode = Mode::kLoader,
                   .areas = old});
  // The check before the download; the reset is tried and fails.
  cases.push_back({.name = "VersionRequestBefore",
                   .arrange = Disconnect(Step::kVersionRequest, 0),
                   .lines = lines(inLoader()
                                      .Failure(text::kVersionCheckBefore, text::kFailedVersionInformation)
                                      .Failure(text::kCommandReset, text::kFailed)
                                      .PrinterEnd(s)),
                   .sleeps = waits(toLoader().ResetWait()),
                   .commands = commands(sentLoader()),
                   .mode = Mode::kLoader,
                   .areas = old});
  // Differs from the case before in that the request was heard: it appears among the commands and
  // the wait for the report among the sleeps. The log lines are the same.
  cases.push_back({.name = "VersionReportBefore",
                   .arrange = UnplugAfter("version request", 1),
                   .lines = lines(inLoader()
                                      .Failure(text::kVersionCheckBefore, text::kFailedVersionInformation)
                                      .Failure(text::kCommandReset, text::kFailed)
                                      .PrinterEnd(s)),
                   .sleeps = waits(toLoader().ReportWait().ResetWait()),
                   .commands = commands(sentLoader().VersionRequest()),
                   .mode = Mode::kLoader,
                   .areas = old});
  // The transfer.
  const auto transferLost = [&](int loading) {
    // The versions were read before the loss, so their lines stand ahead of the loading lines.
    // loading is the number of images announced, including the one that failed. The reset is still
    // tried, and fails too because the link is gone.
    return lines(inLoader()
                     .Before(old)
                     .Loading(loading)
                     .Failure(text::kCommandDownload, text::kFailed)
                     .Failure(text::kCommandReset, text::kFailed)
                     .PrinterEnd(s));
  };
  // The prepare command is what erases an area. Cut off here, it leaves the old firmware whole,
  // although the printer is left in loader mode.
  cases.push_back({.name = "PrepareData1",
                   .arrange = Disconnect(Step::kPrepareImage, 0, 0),
                   .lines = transferLost(1),
                   .sleeps = waits(toLoader().BeforeCheck().ResetWait()),
                   .commands = commands(sentLoader().VersionRequest()),
                   .mode = Mode::kLoader,
                   .areas = old});
  // The second image was prepared but not started: its area is erased, the first is new and the
  // third still old. Its waits are written out one by one, because Images() stands for the waits
  // of whole images.
  cases.push_back({.name = "StartData2",
                   .arrange = Disconnect(Step::kStartImage, 0, 1),
                   .lines = transferLost(2),
                   .sleeps = waits(toLoader().BeforeCheck().Images(1).Wait(100).Wait(100, 100).ResetWait()),
                   .commands = commands(sentLoader().VersionRequest().Image(0).Command("prepare image 't'")),
                   .mode = Mode::kLoader,
                   .areas = Compose(Area::kNew, Area::kErased, Area::kOld)});
  // The commands of the second image have been received and the loss falls within its data, so the
  // command list counts the image as sent. Its area still reads as erased, since a partly received
  // image does not make it new. The waits equal those of two whole images, as none comes after
  // this point in the data.
  cases.push_back({.name = "InsideData2",
                   .arrange = Disconnect(Step::kImageData, 0, 1, 200000),
                   .lines = transferLost(2),
                   .sleeps = waits(toLoader().BeforeCheck().Images(2).ResetWait()),
                   .commands = commands(sentLoader().VersionRequest().Image(0).Image(1)),
                   .mode = Mode::kLoader,
                   .areas = Compose(Area::kNew, Area::kErased, Area::kOld)});
  // In the zero-padded tail of DATA3(F), the last write of the transfer.
  cases.push_back({.name = "TailOfData3",
                   .arrange = Disconnect(Step::kImageData, 0, 3, 89 * 4096 + 100),
                   .lines = transferLost(3),
                   .sleeps = waits(toLoader().BeforeCheck().Images(3).ResetWait()),
                   .commands = commands(sentLoader().VersionRequest().Image(0).Image(1).Image(2)),
                   .mode = Mode::kLoader,
                   .areas = Compose(Area::kNew, Area::kNew, Area::kErased)});
  // The check after the download: the images are in, but unverified.
  const auto afterLost = [&] {
    // No lines with the versions after the download: they could not be read, and the failure line
    // takes their place.
    return lines(inLoader()
                     .Before(old)
                     .Loading()
                     .Failure(text::kVersionAfter, text::kFailed)
                     .Failure(text::kCommandReset, text::kFailed)
                     .PrinterEnd(s));
  };
  // Ends with the third image, before the second version check, so that each case can add what it
  // still got through.
  const auto throughImages = [&] { return sentLoader().VersionRequest().Image(0).Image(1).Image(2); };
  // The first version request is the check before the download; skipping it hits the one after.
  // The areas already hold the carried versions, yet the run counts as failed with exit code 2,
  // because the tool could not confirm them.
  cases.push_back({.name = "VersionRequestAfter",
                   .arrange = Disconnect(Step::kVersionRequest, 1),
                   .lines = afterLost(),
                   .sleeps = waits(toLoader().BeforeCheck().Images().ResetWait()),
                   .commands = commands(throughImages()),
                   .mode = Mode::kLoader,
                   .areas = Carried()});
  // Occurrence 2 is the same request as skip 1 in the case before, but here it is heard, which
  // adds the request and the wait for the report.
  cases.push_back({.name = "VersionReportAfter",
                   .arrange = UnplugAfter("version request", 2),
                   .lines = afterLost(),
                   .sleeps = waits(toLoader().BeforeCheck().Images().ReportWait().ResetWait()),
                   .commands = commands(throughImages().VersionRequest()),
                   .mode = Mode::kLoader,
                   .areas = Carried()});
  // The reset itself.
  cases.push_back(
      {.name = "ResetLoaderMode",
       .arrange = Disconnect(Step::kResetLoaderMode, 0),
       .lines = lines(
           inLoader().Before(old).Loading().After(Carried()).Failure(text::kCommandReset, text::kFailed).PrinterEnd(s)),
       .sleeps = waits(ExpectedWaits().StatusReply().Update().ResetWait()),
       .commands = commands(throughImages().VersionRequest()),
       .mode = Mode::kLoader,
       .areas = Carried()});
  // Gone after its reset was heard: nothing more was to be said to it.
  cases.push_back({.name = "AfterTheReset",
                   .arrange = UnplugAfter("reset loader mode", 1),
                   .exitCode = 0,
                   .lines = lines(ExpectedLog().Discovered({s}).Updated(s, old).Success()),
                   .sleeps = waits(ExpectedWaits().StatusReply().Update().ResetWait()),
                   .commands = commands(ExpectedCommands().DiscoveredAndUpdated()),
                   .areas = Carried()});
  // Replies lost with the link intact: the reset goes through.
  cases.push_back(
      {.name = "VersionReplyLostBefore",
       .arrange = NoReply(Step::kVersionRequest, 0),
       .lines = lines(inLoader().Failure(text::kVersionCheckBefore, text::kFailedVersionInformation).PrinterEnd(s)),
       .sleeps = waits(toLoader().ReportWait().ResetWait()),
       .consumedMs = qjemu::kTransferTimeoutMs,
       .commands = commands(sentLoader().VersionRequest().Reset()),
       .areas = old});
  // The reset is heard, so the printer is back in normal mode with the new versions, and no reset
  // failure is logged. The exit code is still 2, as the check got no answer. The read that waits
  // for the reply costs one transfer timeout on the clock, which is not among the tool's sleeps.
  cases.push_back(
      {.name = "VersionReplyLostAfter",
       .arrange = NoReply(Step::kVersionRequest, 1),
       .lines = lines(inLoader().Before(old).Loading().Failure(text::kVersionAfter, text::kFailed).PrinterEnd(s)),
       .sleeps = waits(toLoader().BeforeCheck().Images().ReportWait().ResetWait()),
       .consumedMs = qjemu::kTransferTimeoutMs,
       .commands = commands(throughImages().VersionRequest().Reset()),
       .areas = Carried()});
  return cases;
}

class LostPrinterTest : public ScenarioFixture, public testing::WithParamInterface<LostCase> {
 protected:
  void TearDown() override { DrainMessages(); }
};

// Runs the program once per case and compares what each side saw: the log and exit code, the waits
// on the clock, and the state of the printer model, which can still be read after it has left the
// bus.
TEST_P(LostPrinterTest, EndsWithTheLinesOfTheStepWhereThePrinterWent) {
  const LostCase& c = GetParam();
  for (int i = 0; i < c.printers; ++i) bus_.AddPrinter();
  // After the printers are added, because the arrangement looks them up by index, and before the
  // run, because it sets the faults and observers.
  c.arrange(bus_);

  EXPECT_EQ(RunProgram(), c.exitCode);

  ExpectedLog log;
  // The head and the end line are common to the cases; the case supplies what stands between them.
  log.Start().CarriedVersions();
  for (const std::string& line : c.lines) log.Line(line);
  log.End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(c.sleeps));
  // Bounded: the tool's own waits and the emulator's transfer timeouts, no
  // more.
  EXPECT_EQ(clock_.Elapsed(), ExpectedWaits{c.sleeps}.Total() + c.consumedMs);

  // Printer 0 is the one examined even where printer 1 is unplugged. There it must have had its
  // status conversation and nothing more.
  const qjemu::PrinterModel& printer = bus_.Printer(0);
  EXPECT_THAT(CommandNames(printer), ElementsAreArray(c.commands));
  EXPECT_EQ(printer.mode(), c.mode);
  EXPECT_EQ(AreasOf(printer), c.areas);
  // Losing the link must not make the tool send something the printer's current mode does not
  // allow.
  EXPECT_EQ(printer.ProtocolViolations(), 0u);
  // Each printer's pipes must be closed at the end, also those of a printer that went while its
  // port was open.
  for (std::size_t i = 0; i < bus_.PrinterCount(); ++i) EXPECT_EQ(bus_.OpenPipes(bus_.PrinterName(i)), 0);
}

// GoogleTest requires the names of the generated tests to be unique and made of letters, digits
// and underscores, so the name of a new case has to keep to that.
INSTANTIATE_TEST_SUITE_P(Steps, LostPrinterTest, testing::ValuesIn(LostCases()),
                         qj::test::NameMember());

}  // namespace
}  // namespace qj
