#include "app/closing_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qj {
namespace {

struct ClosingCase {
  const char* name;
  int exitCode;
  RunMode mode;
  const char* line;
  bool logWritten = true;
};

void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

class ClosingLineTest : public testing::TestWithParam<ClosingCase> {};

TEST_P(ClosingLineTest, SaysWhatTheExitCodeMeansInTheRunsMode) {
  const ClosingCase& c = GetParam();
  EXPECT_EQ(ClosingLine("dlqj417", RunEnd{c.exitCode, c.mode, "/var/log/q\x1b[2J.log", c.logWritten}), c.line);
}

constexpr RunMode kOneAfterAnother = RunMode::kOneAfterAnother;
constexpr RunMode kSideBySide = RunMode::kSideBySide;

INSTANTIATE_TEST_SUITE_P(
    ExitCodes, ClosingLineTest,
    testing::Values(
        ClosingCase{"Success", 0, kOneAfterAnother,
                    "dlqj417: exit 0: every selected printer was updated or already held the carried data"},
        ClosingCase{"Discovery", 1, kOneAfterAnother,
                    "dlqj417: exit 1: stopped while finding the printers, no printer was changed; see the log "
                    "/var/log/q\\x1B[2J.log"},
        ClosingCase{"PrinterFailed", 2, kOneAfterAnother,
                    "dlqj417: exit 2: a printer failed during its update, the ones after it were not touched; see "
                    "the log /var/log/q\\x1B[2J.log"},
        // Side by side, a failure stops nobody: the others were not left alone.
        ClosingCase{"PrinterFailedSideBySide", 2, kSideBySide,
                    "dlqj417: exit 2: a printer failed during its update, every other one was updated or failed on "
                    "its own; see the log /var/log/q\\x1B[2J.log"},
        ClosingCase{"SuccessSideBySide", 0, kSideBySide,
                    "dlqj417: exit 0: every selected printer was updated or already held the carried data"},
        ClosingCase{"AnotherCopy", 3, kOneAfterAnother,
                    "dlqj417: exit 3: another copy of the tool is running, nothing was done"},
        // The run refused after the guard (its recording cannot be written):
        // nothing was logged, so no log is named.
        ClosingCase{"Refused", 64, kOneAfterAnother, "dlqj417: exit 64: refused, nothing was done"},
        ClosingCase{"Other", 9, kOneAfterAnother,
                    "dlqj417: exit 9: unexpected exit code; see the log /var/log/q\\x1B[2J.log"},
        // A run that a signal stopped (128 + its number).
        ClosingCase{"Interrupted", 130, kOneAfterAnother,
                    "dlqj417: exit 130: stopped on request; every printer already begun was finished, no other was "
                    "started; see the log /var/log/q\\x1B[2J.log"},
        ClosingCase{"Terminated", 143, kSideBySide,
                    "dlqj417: exit 143: stopped on request; every printer already begun was finished, no other was "
                    "started; see the log /var/log/q\\x1B[2J.log"},
        // A log that lost lines is not where the operator is sent.
        ClosingCase{"FailedWithoutItsLog", 2, kOneAfterAnother,
                    "dlqj417: exit 2: a printer failed during its update, the ones after it were not touched; the "
                    "log /var/log/q\\x1B[2J.log lacks lines that could not be written",
                    false},
        ClosingCase{"SuccessWithoutItsLog", 0, kOneAfterAnother,
                    "dlqj417: exit 0: every selected printer was updated or already held the carried data; the log "
                    "/var/log/q\\x1B[2J.log lacks lines that could not be written",
                    false}),
    [](const testing::TestParamInfo<ClosingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qj
