// The options of the tool as whole programs in one process: what they print,
// what they leave alone (the printers, the log, the single-instance guard),
// and the terminal display of a run, which changes nothing of the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/instance_guard.h"
#include "platform/outside_text.h"
#include "tests/scenario/scenario_support.h"
#include "tests/support/string_console.h"
#include "tests/support/system.h"

namespace qj {
namespace {

using testing::ElementsAreArray;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;
using namespace test;

class OperatorTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    console_ = &console;
    SetEnv("TERM", "xterm");
    SetEnv("NO_COLOR", "1");
  }
  void TearDown() override {
    UnsetEnv("NO_COLOR");
    DrainMessages();
  }

  // No printer heard a thing, and no log was begun.
  void ExpectNothingTouched() {
    for (std::size_t i = 0; i < bus_.PrinterCount(); ++i) EXPECT_THAT(CommandNames(bus_.Printer(i)), IsEmpty());
    EXPECT_FALSE(FileExists(logPath_));
  }

  StringConsole console;
};

struct QuietCase {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  const char* out;  // a part of standard output
  const char* err;  // a part of standard error; "" for none at all
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietOptionTest : public OperatorTest, public testing::WithParamInterface<QuietCase> {};

// These touch no printer and write no log; they do not even take the
// single-instance guard, so they answer while a run holds it.
TEST_P(QuietOptionTest, AnswersWithoutTouchingAnythingWhileARunHoldsTheGuard) {
  const QuietCase& c = GetParam();
  bus_.AddPrinter();
  const auto runningCopy = InstanceGuard::Acquire(guardName_);
  ASSERT_NE(runningCopy, nullptr);

  EXPECT_EQ(RunProgram(c.arguments), c.exitCode);

  EXPECT_THAT(console.out, HasSubstr(c.out));
  if (*c.err == '\0') {
    EXPECT_EQ(console.err, "");
  } else {
    EXPECT_THAT(console.err, HasSubstr(c.err));
  }
  ExpectNothingTouched();
}

INSTANTIATE_TEST_SUITE_P(
    Options, QuietOptionTest,
    testing::Values(
        QuietCase{"Help", {"--help"}, 0, "Usage: dlqj417 [PRINTER]\n", ""},
        QuietCase{"ShortHelpAfterANumber", {"2", "-h"}, 0, "  -l, --list", ""},
        QuietCase{"Version", {"--version"}, 0,
                  "dlqj417 2.0.0.0 (ORVAN QJ417 Update Tool)\n"
                  "  DATA1(M)  version 316F83  checksum 2878\n"
                  "  DATA2(T)  version 318D81  checksum BF3E\n"
                  "  DATA3(F)  version B31     checksum 5EBC\n",
                  ""},
        QuietCase{"ShortVersion", {"-V"}, 0, "DATA2(T)  version 318D81", ""},
        QuietCase{"UnknownOption", {"--frobnicate"}, 64, "",
                  "dlqj417: unknown option '--frobnicate'\nTry 'dlqj417 --help' for the options.\n"},
        QuietCase{"UnknownShortOptionBesideANumber", {"1", "-x"}, 64, "", "unknown option '-x'"},
        QuietCase{"ValueForAFlag", {"--list=all"}, 64, "", "option '--list' takes no value"},
        // A run asked for with a bad number of printers at a time starts
        // nothing: no guard, no log, no printer touched.
        QuietCase{"ParallelZero", {"--parallel=0"}, 64, "", "'--parallel=0'"},
        QuietCase{"ParallelNegative", {"--parallel=-1"}, 64, "", "'--parallel=-1'"},
        QuietCase{"ParallelText", {"2", "--parallel=many"}, 64, "",
                  "dlqj417: option '--parallel' takes the number of printers at a time, 1 or more: "
                  "'--parallel=many'\nTry 'dlqj417 --help' for the options.\n"},
        // The refused text comes from the command line: it cannot reach the
        // terminal as a control sequence.
        QuietCase{"EscapeSequenceInAnOption", {"--\x1b[2J"}, 64, "", "unknown option '--\\x1B[2J'"}),
    [](const testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

TEST_F(OperatorTest, ListShowsEveryPrinterAndChangesNothing) {
  bus_.AddPrinter();
  qjemu::PrinterConfig second;
  second.serial = "QJ\x1b]0;owned\x07";
  bus_.AddPrinter(second).Change([](qjemu::Behaviour& b) { b.firstBlock = qjemu::kPrinting; });

  EXPECT_EQ(RunProgram({"--list"}), 0);

  EXPECT_EQ(console.out,
            "#  serial              socket   state\n"
            "1  QJ417-0001          usb:1-1  idle\n"
            "2  QJ\\x1B]0;owned\\x07  usb:1-2  printing\n");
  EXPECT_EQ(console.err, "");
  EXPECT_FALSE(FileExists(logPath_)) << "a list writes no log";
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_THAT(CommandNames(bus_.Printer(i)), ElementsAreArray(ExpectedCommands().StatusConversation().names));
    EXPECT_EQ(bus_.Printer(i).mode(), qjemu::Mode::kNormal);
  }
}

TEST_F(OperatorTest, ListWithoutAPrinterEndsWithOne) {
  bus_.AddOtherDevice();
  EXPECT_EQ(RunProgram({"-l"}), 1);
  EXPECT_EQ(console.out, "");
  EXPECT_EQ(console.err, "dlqj417: no QJ417 printer found\n");
  EXPECT_FALSE(FileExists(logPath_));
}

// The list talks to the printers, so it waits its turn like a run does.
TEST_F(OperatorTest, ListWhileARunHoldsTheGuardEndsWithThreeAndAsksNoPrinter) {
  bus_.AddPrinter();
  const auto runningCopy = InstanceGuard::Acquire(guardName_);
  ASSERT_NE(runningCopy, nullptr);

  EXPECT_EQ(RunProgram({"--list"}), 3);

  EXPECT_EQ(console.out, "");
  EXPECT_THAT(console.err, HasSubstr("another copy of the tool is running"));
  ExpectNothingTouched();
}

// A USB library that could not start on this system.
class UnavailableUsb final : public UsbLibrary {
 public:
  bool IsAvailable() const override { return false; }
  int UsbGetDeviceNum() override { return 0; }
  int UsbGetDeviceInfo(int, UsbInfoBuffer, UsbInfoBuffer) override { return 0; }
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char*, const char*) override { return nullptr; }
};

TEST_F(OperatorTest, ListWhereTheUsbLibraryCannotStartSaysSoAndEndsWithOne) {
  UnavailableUsb usb;
  EXPECT_EQ(RunProgramOn(usb, {"--list"}), 1);
  EXPECT_EQ(console.out, "");
  EXPECT_EQ(console.err, "dlqj417: the USB library could not be started on this system; no printer can be listed\n");
  EXPECT_FALSE(FileExists(logPath_));
}

// ------------------------------------------------------- terminal display

struct DisplayCase {
  const char* name;
  bool errIsTerminal;
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class RunDisplayTest : public OperatorTest, public testing::WithParamInterface<DisplayCase> {};

// Drawn or not, the run is the same: the same log, the same waits, the same
// commands. Only a terminal gets the display's lines.
TEST_P(RunDisplayTest, TheRunIsTheSameWithOrWithoutATerminal) {
  console.errIsTerminal = GetParam().errIsTerminal;
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  const AreaTexts before = AreasOf(printer);

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_THAT(LogLines(), ElementsAreArray(OneSuccessfulRunLog(before).lines));
  const ExpectedWaits waits = ExpectedWaits().StatusReply().Update().ResetWait();
  EXPECT_EQ(Runs(clock_.Sleeps()), Runs(waits.sleeps));
  EXPECT_THAT(CommandNames(printer), ElementsAreArray(ExpectedCommands().DiscoveredAndUpdated().names));
  EXPECT_EQ(console.out, "");
  if (GetParam().errIsTerminal) {
    EXPECT_THAT(console.err, HasSubstr("#1 QJ417-0001  updated\n"));
    EXPECT_THAT(console.err, EndsWith("dlqj417: exit 0: every selected printer was updated or already held the "
                                      "carried data\n\x1b[J"));
  } else {
    EXPECT_EQ(console.err, "") << "nothing at all where nobody watches";
  }
}

INSTANTIATE_TEST_SUITE_P(Consoles, RunDisplayTest,
                         testing::Values(DisplayCase{"Terminal", true}, DisplayCase{"NotATerminal", false}),
                         [](const testing::TestParamInfo<DisplayCase>& info) { return std::string(info.param.name); });

TEST_F(OperatorTest, ASecondCopyOnATerminalSaysWhyItEndsWithThree) {
  console.errIsTerminal = true;
  bus_.AddPrinter();
  const auto runningCopy = InstanceGuard::Acquire(guardName_);
  ASSERT_NE(runningCopy, nullptr);

  EXPECT_EQ(RunProgram(), 3);

  EXPECT_THAT(console.err, HasSubstr("dlqj417: exit 3: another copy of the tool is running, nothing was done\n"));
  ExpectNothingTouched();
}

TEST_F(OperatorTest, AFailedPrinterIsShownWithItsPhaseAndTheLog) {
  console.errIsTerminal = true;
  WriteSettings("ResetTimer=0\n");
  bus_.AddPrinter().Change([](qjemu::Behaviour& b) {
    b.faults.noReply = qjemu::Trigger{qjemu::Step::kVersionRequest, qjemu::kAnyKind, 0, 0};
  });

  EXPECT_EQ(RunProgram(), 2);

  EXPECT_THAT(console.err, HasSubstr("#1 QJ417-0001  FAILED at the version check\n"));
  EXPECT_THAT(console.err, HasSubstr("dlqj417: exit 2: printer 1 (QJ417-0001) failed at the version check, the ones "
                                     "after it were not touched; see the log " + EscapeForTerminal(logPath_) + "\n"))
      << "the path shown as the terminal shows text from outside (a Windows path with its backslashes doubled)";
}

// Side by side a failed printer stops nobody, and the closing line says so
// (one worker at a time keeps the run on the single-threaded test clock).
TEST_F(OperatorTest, AFailedFleetRunSaysTheOtherPrintersWentOn) {
  console.errIsTerminal = true;
  WriteSettings("ResetTimer=0\n");
  bus_.AddPrinter().Change([](qjemu::Behaviour& b) {
    b.faults.noReply = qjemu::Trigger{qjemu::Step::kVersionRequest, qjemu::kAnyKind, 0, 0};
  });
  bus_.AddPrinter();

  EXPECT_EQ(RunProgram({"--parallel=1"}), 2);

  EXPECT_THAT(console.err, HasSubstr("#1 QJ417-0001  FAILED at the version check\n"));
  EXPECT_THAT(console.err, HasSubstr("dlqj417: exit 2: printer 1 (QJ417-0001) failed at the version check; every "
                                     "other one was updated or already held the carried data; see the log " + EscapeForTerminal(logPath_) + "\n"));
  EXPECT_THAT(console.err, HasSubstr("#2 QJ417-0002  updated\n"));
  EXPECT_THAT(console.err, Not(HasSubstr("not touched")));
}

// A dumb terminal gets plain lines only, and a serial's control bytes are
// escaped: the only escape byte would be one that the printer sent.
TEST_F(OperatorTest, ADumbTerminalGetsPlainLinesWithThePrintersSerialEscaped) {
  console.errIsTerminal = true;
  SetEnv("TERM", "dumb");
  UnsetEnv("NO_COLOR");
  WriteSettings("ResetTimer=0\n");
  qjemu::PrinterConfig config;
  config.serial = "QJ\x1b[2J\x1b]0;owned\x07";
  bus_.AddPrinter(config);

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_EQ(console.err, "#1 QJ\\x1B[2J\\x1B]0;owned\\x07  updated\n"
                         "dlqj417: exit 0: every selected printer was updated or already held the carried data\n");
}

}  // namespace
}  // namespace qj
