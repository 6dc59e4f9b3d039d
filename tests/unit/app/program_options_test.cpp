#include "app/program_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qj {
namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;

struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  ProgramAction action;
  std::vector<std::string> operands;
  const char* error = "";
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class ProgramOptionsTest : public testing::TestWithParam<OptionCase> {};

TEST_P(ProgramOptionsTest, SortsOptionsFromThePrinterNumber) {
  const OptionCase& c = GetParam();
  const ProgramOptions options = ParseProgramOptions(c.arguments);
  EXPECT_EQ(options.action, c.action);
  if (c.action == ProgramAction::kUsageError) {
    EXPECT_THAT(options.error, HasSubstr(c.error));
  } else {
    EXPECT_THAT(options.operands, ElementsAreArray(c.operands));
    EXPECT_EQ(options.error, "");
  }
}

using A = ProgramAction;
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ProgramOptionsTest,
    testing::Values(
        OptionCase{"Nothing", {}, A::kRun, {}},
        // Every argument that is no option is handed to the run unchanged.
        OptionCase{"Number", {"2"}, A::kRun, {"2"}},
        OptionCase{"NegativeNumber", {"-1"}, A::kRun, {"-1"}},
        OptionCase{"PlusSign", {"+2"}, A::kRun, {"+2"}},
        OptionCase{"LeadingBlank", {" 3"}, A::kRun, {" 3"}},
        OptionCase{"Text", {"abc"}, A::kRun, {"abc"}},
        OptionCase{"NumberThenText", {"2abc"}, A::kRun, {"2abc"}},
        OptionCase{"LoneDash", {"-"}, A::kRun, {"-"}},
        OptionCase{"DashAndPunctuation", {"-?"}, A::kRun, {"-?"}},
        OptionCase{"Empty", {""}, A::kRun, {""}},
        OptionCase{"FurtherArgumentsStay", {"2", "x", "-5"}, A::kRun, {"2", "x", "-5"}},
        OptionCase{"Help", {"--help"}, A::kHelp, {}},
        OptionCase{"ShortHelp", {"-h"}, A::kHelp, {}},
        OptionCase{"Version", {"--version"}, A::kVersion, {}},
        OptionCase{"ShortVersion", {"-V"}, A::kVersion, {}},
        OptionCase{"List", {"--list"}, A::kList, {}},
        OptionCase{"ShortList", {"-l"}, A::kList, {}},
        OptionCase{"OptionAfterTheNumber", {"2", "--list"}, A::kList, {"2"}},
        OptionCase{"HelpWinsOverVersionAndList", {"--list", "-V", "--help"}, A::kHelp, {}},
        OptionCase{"VersionWinsOverList", {"-l", "--version"}, A::kVersion, {}},
        OptionCase{"UnknownLongOption", {"--bogus"}, A::kUsageError, {}, "unknown option '--bogus'"},
        OptionCase{"UnknownShortOption", {"-x"}, A::kUsageError, {}, "unknown option '-x'"},
        OptionCase{"ShortOptionsAreNotBundled", {"-hV"}, A::kUsageError, {}, "unknown option '-hV'"},
        OptionCase{"CaseMatters", {"-v"}, A::kUsageError, {}, "unknown option '-v'"},
        OptionCase{"DoubleDashAlone", {"--"}, A::kUsageError, {}, "unknown option '--'"},
        OptionCase{"ValueForAFlag", {"--help=yes"}, A::kUsageError, {}, "option '--help' takes no value"},
        OptionCase{"UnknownBeatsHelp", {"--help", "--bogus"}, A::kUsageError, {}, "'--bogus'"},
        OptionCase{"UnknownAfterANumber", {"1", "--parallels"}, A::kUsageError, {}, "'--parallels'"}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

struct ParallelCase {
  const char* name;
  std::vector<std::string> arguments;
  std::uint32_t printersAtOnce;  // 0: refused
  std::vector<std::string> operands = {};
};

void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.name; }

class ParallelOptionTest : public testing::TestWithParam<ParallelCase> {};

TEST_P(ParallelOptionTest, TakesAWholeNumberOfPrintersOrRefusesTheCommandLine) {
  const ParallelCase& c = GetParam();
  const ProgramOptions options = ParseProgramOptions(c.arguments);
  if (c.printersAtOnce == 0) {
    EXPECT_EQ(options.action, ProgramAction::kUsageError);
    EXPECT_THAT(options.error, HasSubstr("option '--parallel' takes the number of printers at a time"));
    return;
  }
  EXPECT_EQ(options.action, ProgramAction::kRun);
  EXPECT_EQ(options.parallelPrinters, c.printersAtOnce);
  EXPECT_THAT(options.operands, ElementsAreArray(c.operands));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParallelOptionTest,
    testing::Values(ParallelCase{"AllAtOnce", {"--parallel"}, 0xFFFFFFFFu},
                    ParallelCase{"AtMostEight", {"--parallel=8"}, 8},
                    ParallelCase{"One", {"--parallel=1"}, 1},
                    ParallelCase{"LargestThatFits", {"--parallel=4294967295"}, 0xFFFFFFFFu},
                    // The number after a blank is the printer number, as ever.
                    ParallelCase{"ThenAPrinterNumber", {"--parallel", "8"}, 0xFFFFFFFFu, {"8"}},
                    ParallelCase{"AfterAPrinterNumber", {"2", "--parallel=3"}, 3, {"2"}},
                    ParallelCase{"LastOneCounts", {"--parallel=3", "--parallel=5"}, 5},
                    ParallelCase{"Zero", {"--parallel=0"}, 0},
                    ParallelCase{"Negative", {"--parallel=-2"}, 0},
                    ParallelCase{"PlusSign", {"--parallel=+2"}, 0},
                    ParallelCase{"Text", {"--parallel=all"}, 0},
                    ParallelCase{"NumberThenText", {"--parallel=8x"}, 0},
                    ParallelCase{"LeadingBlank", {"--parallel= 8"}, 0},
                    ParallelCase{"Empty", {"--parallel="}, 0},
                    ParallelCase{"BeyondThirtyTwoBits", {"--parallel=4294967296"}, 0},
                    ParallelCase{"Hexadecimal", {"--parallel=0x8"}, 0}),
    [](const testing::TestParamInfo<ParallelCase>& info) { return std::string(info.param.name); });

struct RecordCase {
  const char* name;
  std::vector<std::string> arguments;
  ProgramAction action;
  std::string recordPath;  // empty: refused when action is kUsageError
  std::vector<std::string> operands = {};
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordOptionTest : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordOptionTest, TakesTheFileOrRefusesTheCommandLine) {
  const RecordCase& c = GetParam();
  const ProgramOptions options = ParseProgramOptions(c.arguments);
  EXPECT_EQ(options.action, c.action);
  if (c.action == ProgramAction::kUsageError) {
    EXPECT_THAT(options.error, HasSubstr("option '--record' takes the file to write"));
    return;
  }
  EXPECT_EQ(options.recordPath, c.recordPath);
  EXPECT_THAT(options.operands, ElementsAreArray(c.operands));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, RecordOptionTest,
    testing::Values(RecordCase{"ARun", {"--record=run.jsonl"}, ProgramAction::kRun, "run.jsonl"},
                    RecordCase{"OnePrinter", {"2", "--record=/tmp/a b.jsonl"}, ProgramAction::kRun, "/tmp/a b.jsonl", {"2"}},
                    RecordCase{"WithTheList", {"--list", "--record=l.jsonl"}, ProgramAction::kList, "l.jsonl"},
                    RecordCase{"WithParallel", {"--parallel=2", "--record=p"}, ProgramAction::kRun, "p"},
                    RecordCase{"AnEqualsSignInTheName", {"--record=a=b"}, ProgramAction::kRun, "a=b"},
                    // The file after a blank would be taken for a printer number: refused.
                    RecordCase{"NoFile", {"--record", "run.jsonl"}, ProgramAction::kUsageError, ""},
                    RecordCase{"EmptyFile", {"--record="}, ProgramAction::kUsageError, ""}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST(ParallelOption, HelpAndListStillWin) {
  EXPECT_EQ(ParseProgramOptions({"--parallel", "--help"}).action, ProgramAction::kHelp);
  EXPECT_EQ(ParseProgramOptions({"--list", "--parallel=2"}).action, ProgramAction::kList);
  // A bad value refuses the line even beside --help: nothing half-understood runs.
  EXPECT_EQ(ParseProgramOptions({"--help", "--parallel=0"}).action, ProgramAction::kUsageError);
}

// --watch: the bench mode, alone or with --parallel[=N]; refused with a
// printer number or --list, and with a value.
struct WatchCase {
  const char* name;
  std::vector<std::string> arguments;
  ProgramAction action;
  std::uint32_t printersAtOnce = 0;
  const char* error = "";
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class WatchOptionTest : public testing::TestWithParam<WatchCase> {};

TEST_P(WatchOptionTest, AsksForTheBenchModeOrRefusesTheCommandLine) {
  const WatchCase& c = GetParam();
  const ProgramOptions options = ParseProgramOptions(c.arguments);
  EXPECT_EQ(options.action, c.action);
  if (c.action == ProgramAction::kUsageError) {
    EXPECT_THAT(options.error, HasSubstr(c.error));
    return;
  }
  EXPECT_TRUE(options.watch);
  EXPECT_EQ(options.parallelPrinters, c.printersAtOnce);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, WatchOptionTest,
    testing::Values(WatchCase{"Alone", {"--watch"}, ProgramAction::kRun},
                    WatchCase{"AtMostTwo", {"--parallel=2", "--watch"}, ProgramAction::kRun, 2},
                    WatchCase{"AllAtOnce", {"--watch", "--parallel"}, ProgramAction::kRun, 0xFFFFFFFFu},
                    WatchCase{"HelpWins", {"--watch", "--help"}, ProgramAction::kHelp},
                    WatchCase{"APrinterNumber", {"--watch", "2"}, ProgramAction::kUsageError, 0, "takes no printer number"},
                    WatchCase{"TheList", {"--list", "--watch"}, ProgramAction::kUsageError, 0, "not for --list"},
                    WatchCase{"AValue", {"--watch=5"}, ProgramAction::kUsageError, 0, "'--watch' takes no value"}),
    [](const testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

struct ReportCase {
  const char* name;
  std::vector<std::string> arguments;
  ProgramAction action;
  const char* reportPath = nullptr;  // for a run: the report's file, or none
  bool json = false;
  const char* error = "";
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportOptionsTest : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportOptionsTest, TakeOneFileForARunAndJsonOnlyForTheList) {
  const ReportCase& c = GetParam();
  const ProgramOptions options = ParseProgramOptions(c.arguments);
  ASSERT_EQ(options.action, c.action);
  if (c.action == ProgramAction::kUsageError) {
    EXPECT_THAT(options.error, HasSubstr(c.error));
    return;
  }
  EXPECT_EQ(options.reportPath.has_value(), c.reportPath != nullptr);
  if (c.reportPath != nullptr && options.reportPath) {
    EXPECT_EQ(*options.reportPath, c.reportPath);
  }
  EXPECT_EQ(options.json, c.json);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ReportOptionsTest,
    testing::Values(
        ReportCase{"ReportFile", {"--report=/tmp/r.json"}, A::kRun, "/tmp/r.json"},
        ReportCase{"ReportToStandardOutput", {"--report=-"}, A::kRun, "-"},
        ReportCase{"ReportWithParallelAndNumber", {"--parallel", "--report=r.json", "2"}, A::kRun, "r.json"},
        ReportCase{"ReportFileWithEquals", {"--report=a=b"}, A::kRun, "a=b"},
        ReportCase{"ListAsJson", {"--list", "--json"}, A::kList, nullptr, true},
        ReportCase{"JsonBeforeList", {"--json", "-l"}, A::kList, nullptr, true},
        ReportCase{"ReportTwice", {"--report=a", "--report=b"}, A::kUsageError, nullptr, false,
                   "option '--report' given twice"},
        ReportCase{"ReportTwiceTheSame", {"--report=a", "--report=a"}, A::kUsageError, nullptr, false, "twice"},
        ReportCase{"ReportWithoutFile", {"--report"}, A::kUsageError, nullptr, false, "takes a file"},
        ReportCase{"ReportEmptyFile", {"--report="}, A::kUsageError, nullptr, false, "takes a file"},
        ReportCase{"JsonWithoutList", {"--json"}, A::kUsageError, nullptr, false, "'--json' is for --list only"},
        ReportCase{"JsonWithARun", {"--json", "--report=r.json"}, A::kUsageError, nullptr, false, "--json"},
        ReportCase{"JsonWithHelp", {"--help", "--json"}, A::kUsageError, nullptr, false, "--json"},
        ReportCase{"JsonTakesNoValue", {"--list", "--json=yes"}, A::kUsageError, nullptr, false, "takes no value"},
        ReportCase{"ReportWithList", {"--list", "--report=r.json"}, A::kUsageError, nullptr, false,
                   "--list --json"}),
    [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

TEST(UsageText, NamesEveryOptionAndTheExitCodes) {
  const std::string usage = UsageText();
  for (const char* text : {"--list", "-l", "--help", "-h", "--version", "-V", "--parallel[=N]", "--report=FILE",
                           "--json", "64", "PRINTER"}) {
    EXPECT_THAT(usage, HasSubstr(text));
  }
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace qj
