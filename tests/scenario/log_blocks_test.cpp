// The check of a log's printer blocks finds what a log that mixes printers
// would show, and passes the logs that runs really write.
#include "tests/support/log_blocks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/case_names.h"
#include "tests/support/expected_log.h"

namespace qj {
namespace {
// The test files of this executable are compiled together: these names stay
// in a namespace of their own.
namespace log_blocks_check {

using namespace test;

std::vector<std::string> Block(const std::string& serial) {
  ExpectedLog log;
  log.Updated(serial, Carried());
  return log.lines;
}

// Keeps the order of the parts and of the lines in them; an empty part adds nothing.
std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The discovery of two printers, then whatever the case puts after it.
std::vector<std::string> RunLog(std::initializer_list<std::vector<std::string>> blocks) {
  ExpectedLog head;
  head.Start().CarriedVersions().Discovered({"QJ417-0001", "QJ417-0002"});
  std::vector<std::string> all = head.lines;
  for (const auto& block : blocks) all.insert(all.end(), block.begin(), block.end());
  ExpectedLog tail;
  tail.Success().End();
  all.insert(all.end(), tail.lines.begin(), tail.lines.end());
  return all;
}

// The lines replace the printer blocks of an otherwise good run, so whatever the check objects to
// comes from them.
struct BadLogCase {
  const char* name;
  std::vector<std::string> lines;
  const char* says;  // part of the failure message
};

void PrintTo(const BadLogCase& c, std::ostream* os) { *os << c.name; }

// Moves one line and adds none: the second block loses its start line to the first one, and the
// rest of it follows after the first one's end.
std::vector<std::string> Interleaved() {
  std::vector<std::string> a = Block("QJ417-0001");
  std::vector<std::string> b = Block("QJ417-0002");
  // The second printer's start line stands inside the first one's block.
  a.insert(a.begin() + 3, b.front());
  b.erase(b.begin());
  return Joined({a, b});
}

std::vector<std::string> StepsSwapped() {
  std::vector<std::string> a = Block("QJ417-0001");
  std::swap(a[1], a[2]);  // "Change Loader Mode" before "Start F/W Download"
  return a;
}

std::vector<std::string> StepRepeated() {
  std::vector<std::string> a = Block("QJ417-0001");
  a.insert(a.begin() + 3, a[2]);
  return a;
}

// RunLog() puts the success line straight after this, where the block is still open.
std::vector<std::string> WithoutEnd() {
  std::vector<std::string> a = Block("QJ417-0001");
  a.pop_back();
  return a;
}

// The second line is one millisecond earlier than the first. The steps are in order, so the stamps
// are what the check has to object to.
std::vector<std::string> StampsBackwards() {
  return {"2026/01/02 10:00:05.000  [I]iSerial : QJ417-0001 start",
          "2026/01/02 10:00:04.999  [T]Start F/W Download",
          "2026/01/02 10:00:06.000  [I]iSerial : QJ417-0001 end"};
}

std::vector<std::string> LineBetweenBlocks() {
  return Joined({Block("QJ417-0001"), {InfoLine("stray")}, Block("QJ417-0002")});
}

std::vector<std::string> EndOfAnother() {
  std::vector<std::string> a = Block("QJ417-0001");
  a.back() = InfoLine("iSerial : QJ417-0002 end");
  return a;
}

class BadLogs : public testing::TestWithParam<BadLogCase> {};

// The message is compared as well as the result, since a log refused for some other reason would
// otherwise pass the case.
TEST_P(BadLogs, AreRefusedWithTheReason) {
  const testing::AssertionResult result = PrinterBlocksAreContiguous(RunLog({GetParam().lines}));
  EXPECT_FALSE(result);
  EXPECT_THAT(result.message(), testing::HasSubstr(GetParam().says));
}

INSTANTIATE_TEST_SUITE_P(
    PrinterBlocks, BadLogs,
    testing::Values(BadLogCase{"interleaved", Interleaved(), "inside that of QJ417-0001"},
                    BadLogCase{"steps_swapped", StepsSwapped(), "out of the order of the steps"},
                    BadLogCase{"step_repeated", StepRepeated(), "out of the order of the steps"},
                    BadLogCase{"no_end_line", WithoutEnd(), "has no end line"},
                    BadLogCase{"stamps_backwards", StampsBackwards(), "stamped before"},
                    BadLogCase{"line_between_blocks", LineBetweenBlocks(), "between two blocks"},
                    BadLogCase{"end_of_another", EndOfAnother(), "ends another block"},
                    BadLogCase{"two_blocks_of_one", Joined({Block("QJ417-0001"), Block("QJ417-0001")}),
                               "a second block"},
                    BadLogCase{"end_without_start", {InfoLine("iSerial : QJ417-0001 end")}, "not started"}),
    NameMember());

// The blocks come in the opposite order to the discovery line, and the serials are expected in the
// order of the blocks. The failed block leaves out the steps after its failure: steps may be
// missing as long as those present keep their order.
TEST(PrinterBlocks, PassTheLogOfPrintersOneAfterTheOtherInAnyOrder) {
  PrinterBlocks found;
  ExpectedLog failed;
  failed.PrinterStart("QJ417-0001").LoaderMode().Before(Carried()).Failure(text::kCommandDownload, text::kFailed)
      .PrinterEnd("QJ417-0001");
  ASSERT_TRUE(PrinterBlocksAreContiguous(RunLog({Block("QJ417-0002"), failed.lines}), &found));
  EXPECT_EQ(found.serials, (std::vector<std::string>{"QJ417-0002", "QJ417-0001"}));
  EXPECT_EQ(found.lines["QJ417-0001"], failed.lines);
  EXPECT_EQ(found.lines["QJ417-0002"], Block("QJ417-0002"));
}

// Two rules at once. Equal stamps are in order, as 05.000 stands twice. Stamps are compared within
// a block and not across blocks: the second block starts at 01.000 although the first ended at
// 59.120, as happens when printers run side by side.
TEST(PrinterBlocks, PassRealStampsThatKeepTheirOrder) {
  EXPECT_TRUE(PrinterBlocksAreContiguous({"2026/01/02 10:00:05.000  [I]iSerial : QJ417-0001 start",
                                          "2026/01/02 10:00:05.000  [T]Start F/W Download",
                                          "2026/01/02 10:00:59.120  [I]iSerial : QJ417-0001 end",
                                          "2026/01/02 10:00:01.000  [I]iSerial : QJ417-0002 start",
                                          "2026/01/02 10:00:58.000  [I]iSerial : QJ417-0002 end"}));
}

}  // namespace log_blocks_check
}  // namespace
}  // namespace qj
