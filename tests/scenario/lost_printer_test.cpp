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

namespace qj {
namespace {

using qjemu::Mode;
using qjemu::Step;
using testing::ElementsAreArray;
using namespace test;

struct LostCase {
  std::string name;
  int printers = 1;
  std::function<void(qjemu::EmulatedUsbBus&)> arrange;
  int exitCode = 2;
  // The lines between the carried versions and the end line.
  std::vector<std::string> lines;
  std::vector<std::uint32_t> sleeps;
  // Time the emulator takes beyond the tool's sleeps (transfer timeouts).
  std::uint64_t consumedMs = 0;
  // The first printer's end state.
  std::vector<std::string> commands;
  Mode mode = Mode::kNormal;
  AreaTexts areas;
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

// Unplugs printer `which` after the occurrence-th command named command of
// printer `watched`.
std::function<void(qjemu::EmulatedUsbBus&)> UnplugAfter(const std::string& command, int occurrence,
                                                        std::size_t watched = 0, std::size_t which = 0) {
  return [=](qjemu::EmulatedUsbBus& bus) {
    const std::string name = bus.PrinterName(which);
    AfterCommand(bus.Printer(watched), command, occurrence, [&bus, name] { bus.Unplug(name); });
  };
}

std::function<void(qjemu::EmulatedUsbBus&)> Disconnect(Step step, std::uint32_t skip, int kind = qjemu::kAnyKind,
                                                       std::uint64_t atByte = 0) {
  return [=](qjemu::EmulatedUsbBus& bus) { DisconnectAt(bus.Printer(0), step, skip, kind, atByte); };
}

std::function<void(qjemu::EmulatedUsbBus&)> NoReply(Step step, std::uint32_t skip) {
  return [=](qjemu::EmulatedUsbBus& bus) {
    bus.Printer(0).Change([&](qjemu::Behaviour& b) { b.faults.noReply = qjemu::Trigger{step, qjemu::kAnyKind, skip, 0}; });
  };
}

std::vector<LostCase> LostCases() {
  using L = ExpectedLog;
  const std::string s = "QJ417-0001";
  const AreaTexts old = FreshAreas();
  const auto lines = [](ExpectedLog log) { return log.lines; };
  const auto waits = [](ExpectedWaits w) { return w.sleeps; };
  const auto commands = [](ExpectedCommands c) { return c.names; };
  // The road up to the point of loss, as log, waits and commands.
  const auto inLoader = [&] { return ExpectedLog().Discovered({s}).PrinterStart(s).LoaderMode(); };
  const auto toLoader = [] {
    return ExpectedWaits().StatusReply().StatusReply().LoaderSettle().ReopenPause();
  };
  const auto sentLoader = [] {
    return ExpectedCommands().StatusConversation().StatusConversation().EnterLoader();
  };

  std::vector<LostCase> cases;
  // Discovery: the run stops with exit code 1 and no reset wait.
  cases.push_back({"DiscoveryWakeUp", 1, Disconnect(Step::kWakeUp, 0), 1,
                   {L::Error(text::kCommandGetSerial), L::Error(text::kFailed)}, {}, 0, {}, Mode::kNormal, old});
  cases.push_back({"DiscoveryStatusRequest", 1, Disconnect(Step::kStatusRequest, 0), 1,
                   {L::Error(text::kCommandGetSerial), L::Error(text::kFailed)}, {}, 0, {"wake-up"}, Mode::kNormal,
                   old});
  cases.push_back({"DiscoveryStatusReply", 1, UnplugAfter("status request '0'", 1), 1,
                   {L::Error(text::kCommandGetSerial), L::Error(text::kFailed)}, {50}, 0,
                   commands(ExpectedCommands().StatusConversation()), Mode::kNormal, old});
  // The second printer goes while the first gives its serial: it cannot be
  // opened for its own.
  cases.push_back({"DiscoveryOpenOfTheNext", 2, UnplugAfter("status request '0'", 1, 0, 1), 1,
                   {L::Error(text::kOpenGetSerial), L::Error(text::kNotConnected)}, {50}, 0,
                   commands(ExpectedCommands().StatusConversation()), Mode::kNormal, old});
  // The first printer goes while the second gives its serial: the update
  // cannot open it.
  cases.push_back({"UpdateOpen", 2, UnplugAfter("status request '0'", 1, 1, 0), 2,
                   lines(ExpectedLog()
                             .Discovered({s, "QJ417-0002"})
                             .PrinterStart(s)
                             .Failure(text::kOpenChangeMode, text::kNotConnected)
                             .PrinterEnd(s)),
                   waits(ExpectedWaits().StatusReply().StatusReply().ReopenPause().ResetWait()), 0,
                   commands(ExpectedCommands().StatusConversation()), Mode::kNormal, old});
  // The update's wake-up.
  for (const auto& [name, arrange, sent] :
       {std::tuple{"UpdateWakeUp", Disconnect(Step::kWakeUp, 1), ExpectedCommands().StatusConversation()},
        std::tuple{"UpdateStatusRequest", Disconnect(Step::kStatusRequest, 1),
                   ExpectedCommands().StatusConversation().Command("wake-up")},
        std::tuple{"UpdateStatusReply", UnplugAfter("status request '0'", 2),
                   ExpectedCommands().StatusConversation().StatusConversation()}}) {
    const bool replyPause = std::string(name) == "UpdateStatusReply";
    ExpectedWaits w;
    w.StatusReply();
    if (replyPause) w.StatusReply();
    cases.push_back({name, 1, arrange, 2,
                     lines(ExpectedLog()
                               .Discovered({s})
                               .PrinterStart(s)
                               .Failure(text::kCommandBeforeWakeup, text::kFailed)
                               .PrinterEnd(s)),
                     waits(w.ReopenPause().ResetWait()), 0, sent.names, Mode::kNormal, old});
  }
  cases.push_back({"EnterLoaderMode", 1, Disconnect(Step::kEnterLoaderMode, 0), 2,
                   lines(ExpectedLog()
                             .Discovered({s})
                             .PrinterStart(s)
                             .Failure(text::kCommandChangeMode, text::kFailed)
                             .PrinterEnd(s)),
                   waits(ExpectedWaits().StatusReply().StatusReply().ReopenPause().ResetWait()), 0,
                   commands(ExpectedCommands().StatusConversation().StatusConversation()), Mode::kNormal, old});
  // Gone during the settle wait: the port cannot be opened again, so loader
  // mode cannot be left.
  cases.push_back({"LoaderSettle", 1, UnplugAfter("enter loader mode", 1), 2,
                   lines(ExpectedLog()
                             .Discovered({s})
                             .PrinterStart(s)
                             .Failure(text::kOpenDownload, text::kNotConnected)
                             .PrinterEnd(s)),
                   waits(toLoader().ResetWait()), 0, commands(sentLoader()), Mode::kLoader, old});
  // The check before the download; the reset is tried and fails.
  cases.push_back({"VersionRequestBefore", 1, Disconnect(Step::kVersionRequest, 0), 2,
                   lines(inLoader()
                             .Failure(text::kVersionCheckBefore, text::kFailedVersionInformation)
                             .Failure(text::kCommandReset, text::kFailed)
                             .PrinterEnd(s)),
                   waits(toLoader().ResetWait()), 0, commands(sentLoader()), Mode::kLoader, old});
  cases.push_back({"VersionReportBefore", 1, UnplugAfter("version request", 1), 2,
                   lines(inLoader()
                             .Failure(text::kVersionCheckBefore, text::kFailedVersionInformation)
                             .Failure(text::kCommandReset, text::kFailed)
                             .PrinterEnd(s)),
                   waits(toLoader().ReportWait().ResetWait()), 0, commands(sentLoader().VersionRequest()),
                   Mode::kLoader, old});
  // The transfer.
  const auto transferLost = [&](int loading) {
    return lines(inLoader()
                     .Before(old)
                     .Loading(loading)
                     .Failure(text::kCommandDownload, text::kFailed)
                     .Failure(text::kCommandReset, text::kFailed)
                     .PrinterEnd(s));
  };
  cases.push_back({"PrepareData1", 1, Disconnect(Step::kPrepareImage, 0, 0), 2, transferLost(1),
                   waits(toLoader().BeforeCheck().ResetWait()), 0, commands(sentLoader().VersionRequest()),
                   Mode::kLoader, old});
  cases.push_back({"StartData2", 1, Disconnect(Step::kStartImage, 0, 1), 2, transferLost(2),
                   waits(toLoader().BeforeCheck().Images(1).Wait(100).Wait(100, 100).ResetWait()), 0,
                   commands(sentLoader().VersionRequest().Image(0).Command("prepare image 't'")), Mode::kLoader,
                   Compose(Area::kNew, Area::kErased, Area::kOld)});
  cases.push_back({"InsideData2", 1, Disconnect(Step::kImageData, 0, 1, 200000), 2, transferLost(2),
                   waits(toLoader().BeforeCheck().Images(2).ResetWait()), 0,
                   commands(sentLoader().VersionRequest().Image(0).Image(1)), Mode::kLoader,
                   Compose(Area::kNew, Area::kErased, Area::kOld)});
  // In the zero-padded tail of DATA3(F), the last write of the transfer.
  cases.push_back({"TailOfData3", 1, Disconnect(Step::kImageData, 0, 3, 89 * 4096 + 100), 2, transferLost(3),
                   waits(toLoader().BeforeCheck().Images(3).ResetWait()), 0,
                   commands(sentLoader().VersionRequest().Image(0).Image(1).Image(2)), Mode::kLoader,
                   Compose(Area::kNew, Area::kNew, Area::kErased)});
  // The check after the download: the images are in, but unverified.
  const auto afterLost = [&] {
    return lines(inLoader()
                     .Before(old)
                     .Loading()
                     .Failure(text::kVersionAfter, text::kFailed)
                     .Failure(text::kCommandReset, text::kFailed)
                     .PrinterEnd(s));
  };
  const auto throughImages = [&] { return sentLoader().VersionRequest().Image(0).Image(1).Image(2); };
  cases.push_back({"VersionRequestAfter", 1, Disconnect(Step::kVersionRequest, 1), 2, afterLost(),
                   waits(toLoader().BeforeCheck().Images().ResetWait()), 0, commands(throughImages()),
                   Mode::kLoader, Carried()});
  cases.push_back({"VersionReportAfter", 1, UnplugAfter("version request", 2), 2, afterLost(),
                   waits(toLoader().BeforeCheck().Images().ReportWait().ResetWait()), 0,
                   commands(throughImages().VersionRequest()), Mode::kLoader, Carried()});
  // The reset itself.
  cases.push_back({"ResetLoaderMode", 1, Disconnect(Step::kResetLoaderMode, 0), 2,
                   lines(inLoader()
                             .Before(old)
                             .Loading()
                             .After(Carried())
                             .Failure(text::kCommandReset, text::kFailed)
                             .PrinterEnd(s)),
                   waits(ExpectedWaits().StatusReply().Update().ResetWait()), 0,
                   commands(throughImages().VersionRequest()), Mode::kLoader, Carried()});
  // Gone after its reset was heard: nothing more was to be said to it.
  cases.push_back({"AfterTheReset", 1, UnplugAfter("reset loader mode", 1), 0,
                   lines(ExpectedLog().Discovered({s}).Updated(s, old).Success()),
                   waits(ExpectedWaits().StatusReply().Update().ResetWait()), 0,
                   commands(ExpectedCommands().DiscoveredAndUpdated()), Mode::kNormal, Carried()});
  // Replies lost with the link intact: the reset goes through.
  cases.push_back({"VersionReplyLostBefore", 1, NoReply(Step::kVersionRequest, 0), 2,
                   lines(inLoader()
                             .Failure(text::kVersionCheckBefore, text::kFailedVersionInformation)
                             .PrinterEnd(s)),
                   waits(toLoader().ReportWait().ResetWait()), qjemu::kTransferTimeoutMs,
                   commands(sentLoader().VersionRequest().Reset()), Mode::kNormal, old});
  cases.push_back({"VersionReplyLostAfter", 1, NoReply(Step::kVersionRequest, 1), 2,
                   lines(inLoader().Before(old).Loading().Failure(text::kVersionAfter, text::kFailed).PrinterEnd(s)),
                   waits(toLoader().BeforeCheck().Images().ReportWait().ResetWait()), qjemu::kTransferTimeoutMs,
                   commands(throughImages().VersionRequest().Reset()), Mode::kNormal, Carried()});
  return cases;
}

class LostPrinterTest : public ScenarioFixture, public testing::WithParamInterface<LostCase> {
 protected:
  void TearDown() override { DrainMessages(); }
};

TEST_P(LostPrinterTest, EndsWithTheLinesOfTheStepWhereThePrinterWent) {
  const LostCase& c = GetParam();
  for (int i = 0; i < c.printers; ++i) bus_.AddPrinter();
  c.arrange(bus_);

  EXPECT_EQ(RunProgram(), c.exitCode);

  ExpectedLog log;
  log.Start().CarriedVersions();
  for (const std::string& line : c.lines) log.Line(line);
  log.End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(c.sleeps));
  // Bounded: the tool's own waits and the emulator's transfer timeouts, no
  // more.
  EXPECT_EQ(clock_.Elapsed(), ExpectedWaits{c.sleeps}.Total() + c.consumedMs);

  const qjemu::PrinterModel& printer = bus_.Printer(0);
  EXPECT_THAT(CommandNames(printer), ElementsAreArray(c.commands));
  EXPECT_EQ(printer.mode(), c.mode);
  EXPECT_EQ(AreasOf(printer), c.areas);
  EXPECT_EQ(printer.ProtocolViolations(), 0u);
  for (std::size_t i = 0; i < bus_.PrinterCount(); ++i) EXPECT_EQ(bus_.OpenPipes(bus_.PrinterName(i)), 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, LostPrinterTest, testing::ValuesIn(LostCases()),
                         [](const testing::TestParamInfo<LostCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qj
