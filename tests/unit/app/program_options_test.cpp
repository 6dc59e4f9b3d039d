/*
 * Checks how a command line is read: ParseProgramOptions gets the arguments without the program's
 * name and returns an action, the operands, an error text and a request for the run. The tables
 * share one pattern: a case struct holds a command line with its expected outcome, a TEST_P body
 * parses it and compares, and the instantiation below supplies the rows. The expected outcome
 * decides which fields are compared, so a refused line is judged by its message and an accepted
 * one by its values. One test stands apart and parses from several threads at once, because the
 * reading rests on process-wide state. The help text is checked at the end.
 */
#include "app/program_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qj {
namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;

// One command line and what must come of it. The action decides which of the last two fields
// counts: operands for an accepted line, error for a refused one. The empty operands in a refused
// row therefore say nothing; "DoubleDashBeforeANumber" has a 2 on its line and still lists none.
struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  ProgramAction action;
  // Expected in this order and with nothing left over, each one spelled as it was typed.
  std::vector<std::string> operands;
  // A part of the message is enough: "UnknownBeatsHelp" quotes just the option that must be named.
  const char* error = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be shown as the raw bytes of the struct instead of its
// name. The same holds for the PrintTo of the other case types.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class ProgramOptionsTest : public testing::TestWithParam<OptionCase> {};

// Goes both ways: options must not end up among the operands, and operands must not be taken for
// options. In {"2", "--list"} the action is kList and the 2 is still kept as an operand.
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
// A dash makes an option only when a letter or another dash follows: "-x" is refused as unknown,
// while "-", "-1" and "-?" are operands. Bad options beat --help, which beats --version, which
// beats --list, whatever their order on the line. An unknown option is quoted whole ('--hel=yes'),
// a known flag with a value by its name alone ('--help'). The zero-byte row gives its length, 8,
// because a plain literal would end at "--help" and be a valid line. Row names become part of the
// test names, so they must be unique and hold no blanks or punctuation.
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
        OptionCase{"UnknownAfterANumber", {"1", "--parallels"}, A::kUsageError, {}, "'--parallels'"},
        // A long option is written out in full: what only begins one is
        // unknown, with or without a value.
        OptionCase{"AbbreviatedHelp", {"--hel"}, A::kUsageError, {}, "unknown option '--hel'"},
        OptionCase{"OneLetterOfHelp", {"--h"}, A::kUsageError, {}, "unknown option '--h'"},
        OptionCase{"AbbreviatedList", {"--lis"}, A::kUsageError, {}, "unknown option '--lis'"},
        OptionCase{"AbbreviatedFlagWithAValue", {"--hel=yes"}, A::kUsageError, {}, "unknown option '--hel=yes'"},
        OptionCase{"AbbreviatedParallel", {"--par=2"}, A::kUsageError, {}, "unknown option '--par=2'"},
        OptionCase{"BeginningOfTwoOptions", {"--re=a"}, A::kUsageError, {}, "unknown option '--re=a'"},
        OptionCase{"AbbreviatedJson", {"--list", "--js"}, A::kUsageError, {}, "unknown option '--js'"},
        OptionCase{"NoNameBeforeTheValue", {"--=help"}, A::kUsageError, {}, "unknown option '--=help'"},
        OptionCase{"ThreeDashes", {"---help"}, A::kUsageError, {}, "unknown option '---help'"},
        OptionCase{"ShortOptionWithAValue", {"-h=1"}, A::kUsageError, {}, "unknown option '-h=1'"},
        OptionCase{"ShortListThenHelp", {"-lh"}, A::kUsageError, {}, "unknown option '-lh'"},
        // "--" ends nothing: a printer number after it is still a number, and
        // "--" itself is refused.
        OptionCase{"DoubleDashBeforeANumber", {"--", "2"}, A::kUsageError, {}, "unknown option '--'"},
        OptionCase{"ZeroByteInAnOption", {std::string("--help\0x", 8)}, A::kUsageError, {}, "unknown option"},
        // The first bad option is the one named, wherever it stands.
        OptionCase{"FirstOfTwoBadOptionsIsNamed", {"--bogus", "-hV"}, A::kUsageError, {}, "unknown option '--bogus'"},
        OptionCase{"BundledBeforeUnknown", {"-hV", "--bogus"}, A::kUsageError, {}, "unknown option '-hV'"},
        OptionCase{"ValueBeforeDoubleDash", {"--help=1", "--"}, A::kUsageError, {}, "'--help' takes no value"},
        OptionCase{"DoubleDashBeforeAValue", {"--list", "--", "--help=1"}, A::kUsageError, {}, "unknown option '--'"},
        OptionCase{"BadParallelBeforeBundled", {"--parallel=x", "-hV"}, A::kUsageError, {}, "'--parallel=x'"}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// A command line with --parallel on it. Lines without the option do not fit this table: they are
// runs whose ParallelPrinters() is 0, and 0 marks a refusal here.
struct ParallelCase {
  const char* name;
  std::vector<std::string> arguments;
  // Zero is free to mean this because the option does not accept it as a value: "--parallel=0" is
  // itself one of the refused rows.
  std::uint32_t printersAtOnce;  // 0: refused
  // A row that leaves this out still has it compared, and so expects no operands at all.
  std::vector<std::string> operands = {};
};

void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.name; }

class ParallelOptionTest : public testing::TestWithParam<ParallelCase> {};

// Every refused row must give the same message, whether the value is zero, signed, not a number or
// too large, so the rows need no error text of their own.
TEST_P(ParallelOptionTest, TakesAWholeNumberOfPrintersOrRefusesTheCommandLine) {
  const ParallelCase& c = GetParam();
  const ProgramOptions options = ParseProgramOptions(c.arguments);
  if (c.printersAtOnce == 0) {
    EXPECT_EQ(options.action, ProgramAction::kUsageError);
    EXPECT_THAT(options.error, HasSubstr("option '--parallel' takes the number of printers at a time"));
    return;
  }
  EXPECT_EQ(options.action, ProgramAction::kRun);
  EXPECT_EQ(options.request.ParallelPrinters(), c.printersAtOnce);
  EXPECT_THAT(options.operands, ElementsAreArray(c.operands));
}

// The bare option yields 0xFFFFFFFF, which is 4294967295, so it reads the same as that number
// written out. One more, 4294967296, no longer fits 32 bits and must be refused; cut down to 32
// bits it would become 0. Only plain decimal digits count, so a sign, a leading blank, "0x8" and
// "8x" are all refused. The value has to be joined on with an equals sign: in {"--parallel", "8"}
// the 8 is an operand.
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

// What the run is asked, as the run, the closing line and the report all
// read it: the printer from the first operand, side by side only for every
// printer.
struct RequestCase {
  const char* name;
  std::vector<std::string> arguments;
  // 0 stands for every printer. Text without a leading number and negative numbers give 0 too,
  // while "2abc" gives 2 from the digits it begins with.
  int targetPrinter;
  // True takes both --parallel and a target of 0: {"--parallel=2", "0"} goes side by side,
  // {"--parallel", "8"} does not.
  bool sideBySide;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RunRequestTest : public testing::TestWithParam<RequestCase> {};

// The operands reach the caller as typed, and the request holds what they mean. This test covers
// the second half, ProgramOptionsTest the first.
TEST_P(RunRequestTest, NamesThePrinterAndWhetherTheRunGoesSideBySide) {
  const RequestCase& c = GetParam();
  const ProgramOptions options = ParseProgramOptions(c.arguments);
  // Stops the case here if the line is not a run, since the values expected below are those of a
  // run.
  ASSERT_EQ(options.action, ProgramAction::kRun);
  EXPECT_EQ(options.request.TargetPrinter(), c.targetPrinter);
  EXPECT_EQ(options.request.SideBySide(), c.sideBySide);
}

// Rows with --parallel place the number before and after it, because the position must not matter.
// In {"abc", "3"} the target stays 0: the first operand gives no number, and the 3 is not tried in
// its place.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, RunRequestTest,
    testing::Values(RequestCase{"EveryPrinter", {}, 0, false},
                    RequestCase{"OnePrinter", {"2"}, 2, false},
                    RequestCase{"NumberThenText", {"2abc"}, 2, false},
                    RequestCase{"NegativeNumberIsEveryPrinter", {"-1"}, 0, false},
                    RequestCase{"OnlyTheFirstOperandCounts", {"abc", "3"}, 0, false},
                    RequestCase{"EveryPrinterSideBySide", {"--parallel"}, 0, true},
                    RequestCase{"SideBySideAtMostTwo", {"--parallel=2", "0"}, 0, true},
                    RequestCase{"SideBySideWithANegativeNumber", {"-1", "--parallel"}, 0, true},
                    // One printer by number is always updated alone.
                    RequestCase{"OnePrinterOfAParallelRun", {"--parallel", "8"}, 8, false},
                    RequestCase{"NumberBeforeParallel", {"3", "--parallel=4"}, 3, false}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// getopt_long keeps its place in process-wide variables: each command line
// is read from its start, whatever the one before it left there, also when
// several are read at the same time.
TEST(ProgramOptionsReading, EachCommandLineIsReadAfreshAlsoFromSeveralThreadsAtOnce) {
  struct Line {
    std::vector<std::string> arguments;
    ProgramAction action;
    // Compared for runs only; the zeros in the other rows are fillers.
    std::uint32_t printersAtOnce;
  };
  // The order matters, since each thread goes through the lines in turn. A refused line comes
  // before an accepted one that begins the same way, and a line with three options before a line
  // with one, so a reading position left behind would show as a wrong action. The empty line
  // follows a bare --parallel and must give 0, not the count of the line before it. The threads
  // share this list and only read it.
  const std::vector<Line> lines = {
      {{"--parallel=3", "--list=x"}, ProgramAction::kUsageError, 0},
      {{"--parallel=3"}, ProgramAction::kRun, 3},
      {{"--help", "--version", "--list"}, ProgramAction::kHelp, 0},
      {{"-l"}, ProgramAction::kList, 0},
      {{"2", "--parallel", "--record=r"}, ProgramAction::kRun, kAllPrintersAtOnce},
      {{}, ProgramAction::kRun, 0},
  };
  // Atomic because all four threads add to it. It tells how many parses went wrong, but not which
  // lines they were.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread's number is captured by value, as the loop changes it while the threads already
    // run. The references to lines and wrong stay valid because the threads are joined before the
    // test returns.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const Line& line = lines[static_cast<std::size_t>(round + t) % lines.size()];
        const ProgramOptions options = ParseProgramOptions(line.arguments);
        if (options.action != line.action ||
            (line.action == ProgramAction::kRun && options.request.ParallelPrinters() != line.printersAtOnce)) {
          ++wrong;
        }
      }
    });
  }
  // Must come before the count is read, so that every increment is in it. Destroying a thread that
  // was not joined would also end the whole process.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A command line with --record on it. Unlike ParallelCase it carries an action, since the option
// is accepted for a run and for the list alike.
struct RecordCase {
  const char* name;
  std::vector<std::string> arguments;
  ProgramAction action;
  std::string recordPath;  // empty: refused when action is kUsageError
  std::vector<std::string> operands = {};
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordOptionTest : public testing::TestWithParam<RecordCase> {};

// Both refused forms, no file and an empty file name, must give the same message. For an accepted
// line the file name has to come back exactly as typed, blanks included.
TEST_P(RecordOptionTest, TakesTheFileOrRefusesTheCommandLine) {
  const RecordCase& c = GetParam();
  const ProgramOptions options = ParseProgramOptions(c.arguments);
  EXPECT_EQ(options.action, c.action);
  if (c.action == ProgramAction::kUsageError) {
    EXPECT_THAT(options.error, HasSubstr("option '--record' takes the file to write"));
    return;
  }
  EXPECT_EQ(options.request.RecordPath(), c.recordPath);
  EXPECT_THAT(options.operands, ElementsAreArray(c.operands));
}

// The file name begins after the first equals sign, so "--record=a=b" names "a=b". Giving the
// option again replaces the file, whereas --report and --events are refused when given twice. It
// also goes together with --list, which those two do not.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, RecordOptionTest,
    testing::Values(RecordCase{"ARun", {"--record=run.jsonl"}, ProgramAction::kRun, "run.jsonl"},
                    RecordCase{"OnePrinter", {"2", "--record=/tmp/a b.jsonl"}, ProgramAction::kRun, "/tmp/a b.jsonl", {"2"}},
                    RecordCase{"WithTheList", {"--list", "--record=l.jsonl"}, ProgramAction::kList, "l.jsonl"},
                    RecordCase{"WithParallel", {"--parallel=2", "--record=p"}, ProgramAction::kRun, "p"},
                    RecordCase{"AnEqualsSignInTheName", {"--record=a=b"}, ProgramAction::kRun, "a=b"},
                    RecordCase{"LastOneCounts", {"--record=a", "--record=b"}, ProgramAction::kRun, "b"},
                    // The file after a blank would be taken for a printer number: refused.
                    RecordCase{"NoFile", {"--record", "run.jsonl"}, ProgramAction::kUsageError, ""},
                    RecordCase{"EmptyFile", {"--record="}, ProgramAction::kUsageError, ""}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// On its own --parallel leaves the action at kRun; --help and --list replace that, whether they
// stand before or after it.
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
  // 0 when --parallel is not on the line. Refused rows write the 0 only to reach the error field
  // behind it, and it is not compared there.
  std::uint32_t printersAtOnce = 0;
  const char* error = "";
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class WatchOptionTest : public testing::TestWithParam<WatchCase> {};

// Covers two kinds of refusal: a wrong spelling such as "--watch=5", and options that are each
// valid but do not go together, such as --list with --watch.
TEST_P(WatchOptionTest, AsksForTheBenchModeOrRefusesTheCommandLine) {
  const WatchCase& c = GetParam();
  const ProgramOptions options = ParseProgramOptions(c.arguments);
  EXPECT_EQ(options.action, c.action);
  if (c.action == ProgramAction::kUsageError) {
    EXPECT_THAT(options.error, HasSubstr(c.error));
    return;
  }
  // Holds for every accepted row, also for "HelpWins": the request keeps the flag even though the
  // action is kHelp.
  EXPECT_TRUE(options.request.Watch());
  EXPECT_EQ(options.request.ParallelPrinters(), c.printersAtOnce);
}

// The count of --parallel must come through unchanged beside --watch: "--parallel=2" gives 2, and
// the bare option gives 0xFFFFFFFF as in a run without --watch.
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

// The fields are filled by position, so a refused row writes nullptr and false before its error
// text. Those two are not compared for it.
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
  // The action selects the checks that follow, so a wrong one ends the case here.
  ASSERT_EQ(options.action, c.action);
  if (c.action == ProgramAction::kUsageError) {
    EXPECT_THAT(options.error, HasSubstr(c.error));
    return;
  }
  EXPECT_EQ(options.request.ReportPath().has_value(), c.reportPath != nullptr);
  // The check above does not stop the test when it fails, so the path is tested again before it is
  // dereferenced; an empty optional must not be.
  if (c.reportPath != nullptr && options.request.ReportPath()) {
    EXPECT_EQ(*options.request.ReportPath(), c.reportPath);
  }
  EXPECT_EQ(options.json, c.json);
}

// "-" passes through as the path itself; the parser does not turn it into anything else. A second
// --report is refused even if it names the same file. --json needs --list, on either side of it,
// and is refused beside --help too, so here --help does not win. --report together with --list is
// refused with a message that points to --list --json.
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

struct EventsCase {
  const char* name;
  std::vector<std::string> arguments;
  // The null pointer doubles as the mark of a refusal, so the struct needs no action: every
  // accepted row is a run.
  const char* eventsPath;  // the events' file of a run; null: refused
  const char* error = "";
};

void PrintTo(const EventsCase& c, std::ostream* os) { *os << c.name; }

class EventsOptionTest : public testing::TestWithParam<EventsCase> {};

TEST_P(EventsOptionTest, TakesOneFileForARun) {
  const EventsCase& c = GetParam();
  const ProgramOptions options = ParseProgramOptions(c.arguments);
  if (c.eventsPath == nullptr) {
    ASSERT_EQ(options.action, A::kUsageError);
    EXPECT_THAT(options.error, HasSubstr(c.error));
    return;
  }
  // Adds the parser's own message to the failure, which tells why a line that should be a run was
  // refused.
  ASSERT_EQ(options.action, A::kRun) << options.error;
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(options.request.EventsPath().has_value());
  EXPECT_EQ(*options.request.EventsPath(), c.eventsPath);
}

// Standard output can be given to the events or to the report, but not to both. Each may have it
// while the other goes to a file, and {"--events=-", "--report=-"} is refused.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, EventsOptionTest,
    testing::Values(
        EventsCase{"File", {"--events=/tmp/e.jsonl"}, "/tmp/e.jsonl"},
        EventsCase{"StandardOutput", {"--events=-"}, "-"},
        EventsCase{"WithParallelNumberAndAReportInAFile", {"--parallel=2", "--events=-", "--report=r.json", "3"}, "-"},
        EventsCase{"BesideAReportToStandardOutput", {"--report=-", "--events=e.jsonl"}, "e.jsonl"},
        EventsCase{"Twice", {"--events=a", "--events=b"}, nullptr, "option '--events' given twice"},
        EventsCase{"WithoutFile", {"--events"}, nullptr, "takes a file"},
        EventsCase{"EmptyFile", {"--events="}, nullptr, "takes a file"},
        EventsCase{"WithList", {"--list", "--events=e.jsonl"}, nullptr, "'--events' is for an update run"},
        EventsCase{"AndTheReportBothToStandardOutput", {"--events=-", "--report=-"}, nullptr,
                   "cannot both write to standard output"}),
    [](const testing::TestParamInfo<EventsCase>& info) { return std::string(info.param.name); });

// The list of texts is kept by hand, so a new option is checked here only once it is added. 64 is
// the exit code with which the program answers a refused command line.
TEST(UsageText, NamesEveryOptionAndTheExitCodes) {
  const std::string usage = UsageText();
  for (const char* text : {"--list", "-l", "--help", "-h", "--version", "-V", "--parallel[=N]", "--report=FILE",
                           "--events=FILE", "--json", "64", "PRINTER"}) {
    EXPECT_THAT(usage, HasSubstr(text));
  }
  // The text brings its own last line break, so it can be printed as it is.
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace qj
