// The built dlqj417's options against emulated printers through the real
// libusb stack: what --help, --version and --list print, and that they touch
// what they say (nothing at all, or one status request per printer) and
// write no log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace qj::test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

using OperatorEndToEndTest = EndToEndFixture;

struct QuietCase {
  const char* name;
  const char* option;
  int exitCode;
  const char* output;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietOptionEndToEndTest : public OperatorEndToEndTest, public testing::WithParamInterface<QuietCase> {};

TEST_P(QuietOptionEndToEndTest, TouchesNoPrinterAndWritesNoLog) {
  EXPECT_EQ(RunUnderEmulator({"--printer"}, {program_, GetParam().option}), GetParam().exitCode);

  EXPECT_THAT(Output(), HasSubstr(GetParam().output));
  EXPECT_EQ(state_["printer1.commands"], "0") << "the printer received no command";
  EXPECT_EQ(state_["printer1.opens"], "0") << "its device node was never opened";
  EXPECT_FALSE(std::filesystem::exists(logPath_)) << "no log file is created";
}

INSTANTIATE_TEST_SUITE_P(
    Options, QuietOptionEndToEndTest,
    testing::Values(QuietCase{"Help", "--help", 0, "Usage: dlqj417 [PRINTER]\n"},
                    QuietCase{"Version", "-V", 0, "  DATA2(T)  version 318D81  checksum BF3E\n"},
                    QuietCase{"UnknownOption", "--update-all", 64, "dlqj417: unknown option '--update-all'\n"},
                    // The system's option parser would take these for --help,
                    // or for -h and -V: the tool does not.
                    QuietCase{"AbbreviatedOption", "--hel", 64, "dlqj417: unknown option '--hel'\n"},
                    QuietCase{"ShortOptionsTogether", "-hV", 64, "dlqj417: unknown option '-hV'\n"}),
    [](const testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

// Four printers: an idle one, one whose serial holds a terminal's control
// sequences, a printing one and one that does not answer. Each is asked for
// its status once and stays in normal mode; what the printer sent reaches
// standard output escaped.
TEST_F(OperatorEndToEndTest, ListShowsEveryPrinterWithItsSocketAndState) {
  EXPECT_EQ(RunUnderEmulator({"--printer", "--printer", "--serial=QJ\\x1B]2;owned\\x07\\x1B[2J", "--printer",
                              "--first-block=printing", "--printer", "--no-reply=status"},
                             {program_, "--list"}),
            0);

  // The printer that does not answer is reported on standard error too,
  // by the USB backend, before the list goes to standard output.
  const std::string output = Output();
  const std::size_t table = output.find("#  serial");
  ASSERT_NE(table, std::string::npos) << output;
  EXPECT_THAT(output.substr(0, table), testing::MatchesRegex("dlqj417: usb:1-4 .*LIBUSB_ERROR_TIMEOUT.*\n"));
  EXPECT_EQ(output.substr(table),
            "#  serial                     socket   state\n"
            "1  QJ417-0001                 usb:1-1  idle\n"
            "2  QJ\\x1B]2;owned\\x07\\x1B[2J  usb:1-2  idle\n"
            "3  QJ417-0003                 usb:1-3  printing\n"
            "4  -                          usb:1-4  no reply\n");
  EXPECT_THAT(output, Not(HasSubstr("\x1b"))) << "no escape byte reaches the terminal";
  for (const char* printer : {"printer1", "printer2", "printer3", "printer4"}) {
    SCOPED_TRACE(printer);
    EXPECT_EQ(state_[std::string(printer) + ".mode"], "normal");
    EXPECT_EQ(state_[std::string(printer) + ".enumerations"], "1");
    EXPECT_THAT(state_.Numbered(std::string(printer) + ".command"),
                testing::ElementsAre("wake-up", "status request '0'"));
  }
  EXPECT_FALSE(std::filesystem::exists(logPath_));
}

TEST_F(OperatorEndToEndTest, ListWithoutAPrinterEndsWithOne) {
  EXPECT_EQ(RunUnderEmulator({"--other"}, {program_, "-l"}), 1);
  EXPECT_EQ(Output(), "dlqj417: no QJ417 printer found\n");
  EXPECT_EQ(state_["other1.opens"], "0");
}

// Where nobody watches (standard error is a file here), a run draws
// nothing: the log and the exit code are its report.
TEST_F(OperatorEndToEndTest, ARunWithoutATerminalPrintsNothing) {
  EXPECT_EQ(RunUnderEmulator({"--printer", "--first-block=printing"}), 1);
  EXPECT_THAT(Output(), IsEmpty());
  EXPECT_THAT(LogLines(), Not(IsEmpty()));
}

}  // namespace
}  // namespace qj::test
