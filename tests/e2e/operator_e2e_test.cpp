// The built dlqj417's options against emulated printers through the real
// libusb stack: what --help, --version and --list print, and that they touch
// what they say (nothing at all, or one status request per printer) and
// write no log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <regex>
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
// nothing: quiet on success, and on failure one closing line that names
// what failed, after whatever else the run said on its way.
struct QuietRunCase {
  const char* name;
  std::vector<std::string> emulator;
  // The tool's arguments; a first word "sh:" runs the rest as a shell
  // script with the tool as $1.
  std::vector<std::string> arguments;
  int exitCode;
  // Standard error's lines, "{log}" standing for the log's path; the lines
  // before the last are only those that must come first.
  std::vector<std::string> lines;
};

// A printer that holds the carried data: its run is over in seconds.
constexpr const char* kNewest = "--versions=316F83,318D81,317B31";

void PrintTo(const QuietRunCase& c, std::ostream* os) { *os << c.name; }

class QuietRunEndToEndTest : public OperatorEndToEndTest, public testing::WithParamInterface<QuietRunCase> {};

TEST_P(QuietRunEndToEndTest, SaysOnlyWhatFailedInOneLine) {
  const QuietRunCase& c = GetParam();
  std::vector<std::string> command = {program_};
  if (!c.arguments.empty() && c.arguments[0] == "sh:") {
    const std::string script = dir_ / "run.sh";
    WriteFile(script, c.arguments[1]);
    command = {"/bin/sh", script, program_};
  } else {
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
  }
  EXPECT_EQ(RunUnderEmulator(c.emulator, command), c.exitCode);

  const passwd* user = getpwuid(geteuid());
  ASSERT_NE(user, nullptr);
  std::vector<std::string> expected;
  for (std::string line : c.lines) {
    line = std::regex_replace(line, std::regex("\\{log\\}"), logPath_);
    line = std::regex_replace(line, std::regex("\\{user\\}"), user->pw_name);
    expected.push_back(line);
  }
  // A process's number is "{pid}".
  std::vector<std::string> lines;
  const std::string output = Output();
  for (std::size_t pos = 0, end; (end = output.find('\n', pos)) != std::string::npos; pos = end + 1) {
    lines.push_back(std::regex_replace(output.substr(pos, end - pos), std::regex("process [0-9]+ "), "process {pid} "));
  }
  EXPECT_EQ(lines, expected) << output;
}

INSTANTIATE_TEST_SUITE_P(
    ExitCodes, QuietRunEndToEndTest,
    testing::Values(
        QuietRunCase{"SucceededSaysNothing", {"--printer", kNewest}, {}, 0, {}},
        QuietRunCase{"NoPrinter",
                     {"--other"},
                     {},
                     1,
                     {"dlqj417: exit 1: no QJ417 printer found, nothing was changed; see the log {log}"}},
        QuietRunCase{"PrinterPrinting",
                     {"--printer", "--printer", "--first-block=printing"},
                     {},
                     1,
                     {"dlqj417: exit 1: printer 2 is printing, no printer was changed; see the log {log}"}},
        QuietRunCase{"NoSuchPrinter",
                     {"--printer"},
                     {"3"},
                     1,
                     {"dlqj417: exit 1: printer 3 was asked for but 1 was found, nothing was changed; see the log "
                      "{log}"}},
        QuietRunCase{"PrinterFailed",
                     {"--printer", "--wrong-header=version"},
                     {},
                     2,
                     {"dlqj417: exit 2: printer 1 (QJ417-0001) failed at the version check, the ones after it "
                      "were not touched; see the log {log}"}},
        QuietRunCase{"PrinterFailedSideBySide",
                     {"--printer", kNewest, "--printer", "--wrong-header=version", "--printer", kNewest},
                     {"--parallel"},
                     2,
                     {"dlqj417: exit 2: printer 2 (QJ417-0002) failed at the version check; every other one was "
                      "updated or already held the carried data; see the log {log}"}},
        // The first copy holds the guard while its printer stays busy.
        QuietRunCase{"AnotherCopy",
                     {"--printer", "--busy-forever=yes"},
                     {"sh:",
                      "\"$1\" 2>/dev/null & first=$!\n"
                      "i=0\n"
                      "while [ ! -s DLQJ417.log ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n"
                      "\"$1\"; code=$?\n"
                      "kill $first; wait $first\n"
                      "exit $code\n"},
                     3,
                     {"dlqj417: another copy of the tool is running (process {pid} (dlqj417) of user {user}); nothing was done"}},
        QuietRunCase{"StoppedBySignal",
                     {"--printer", "--signal=TERM@status"},
                     {},
                     143,
                     {"dlqj417: SIGTERM: stopping; no printer is in loader mode",
                      "dlqj417: exit 143: stopped by SIGTERM; every printer already begun was finished, no other "
                      "was started; see the log {log}"}},
        QuietRunCase{"UnknownOption",
                     {"--printer"},
                     {"--update-all"},
                     64,
                     {"dlqj417: unknown option '--update-all'", "Try 'dlqj417 --help' for the options."}}),
    [](const testing::TestParamInfo<QuietRunCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qj::test
