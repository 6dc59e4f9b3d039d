/*
 * Checks the sentence that closes a run, in two table-driven halves. The first builds a RunEnd
 * from each row and compares what ClosingLine returns with a complete expected text, so any change
 * of wording, punctuation or escaping fails a row. The second replays a run's observer calls into
 * a RunFailureNotes and compares the RunFailures it gives back. RunFailures is what joins the
 * halves: the notes gather it from events, and the closing line puts it into words.
 */
#include "app/closing_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "res/message_ids.h"
#include <string>

namespace qj {
namespace {

struct ClosingCase {
  const char* name;
  int exitCode;
  RunMode mode;
  const char* line;
  // Both defaulted fields stand last because aggregate initialization fills members in order. A
  // row that gives failures must therefore spell out true here first.
  bool logWritten = true;
  // Left empty, it makes the line fall back to general wording: exit 2 then says "a printer failed
  // during its update" without a number, serial or phase.
  RunFailures failures = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClosingCase. Without it, a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

class ClosingLineTest : public testing::TestWithParam<ClosingCase> {};

// Program name and log path are the same for every row; only the row's own fields vary. Rows for
// exit 0 with a complete log, 3 and 64 expect no mention of the log at all.
TEST_P(ClosingLineTest, SaysWhatTheExitCodeMeansInTheRunsMode) {
  const ClosingCase& c = GetParam();
  // The path holds a raw ESC byte, and the rows expect the four visible characters \x1B in its
  // place: sent raw to a terminal, ESC [2J would clear the screen. The hex escape in the literal
  // ends at the bracket, which is no hex digit.
  EXPECT_EQ(ClosingLine("dlqj417", RunEnd{c.exitCode, c.mode, "/var/log/q\x1b[2J.log", c.logWritten, c.failures}), c.line);
}

// Windows names no signal: its stops come from the end of the session.
#ifdef _WIN32
#define kStoppedBySigint "stopped on request"
// Both names stand for the same text here, so on Windows the rows for 130 and 143 differ only in
// the exit code they print.
#define kStoppedBySigterm "stopped on request"
#else
// These have to be macros: the rows join them to neighbouring string literals, which the compiler
// does for literals but not for constants. SIGINT is signal 2, hence exit code 128 + 2 = 130.
#define kStoppedBySigint "stopped by SIGINT"
// SIGTERM is signal 15, hence exit code 128 + 15 = 143.
#define kStoppedBySigterm "stopped by SIGTERM"
#endif

constexpr RunMode kOneAfterAnother = RunMode::kOneAfterAnother;
constexpr RunMode kSideBySide = RunMode::kSideBySide;

// A RunFailures row reads: how discovery ended, the printer concerned, how many were found, and
// the printers that failed. So {kNoSuchPrinter, 4, 3, {}} becomes "printer 4 was asked for but 3
// were found", and a count of 1 turns "were" into "was". Failed printers are named in list order,
// 3 before 1 in TwoFailedSideBySide, with the serial in parentheses unless it is empty. Each row's
// name becomes part of its test's name, so it must be unique and hold only letters, digits or
// underscores.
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
                    "dlqj417: exit 130: " kStoppedBySigint "; every printer already begun was finished, no other was "
                    "started; see the log /var/log/q\\x1B[2J.log"},
        ClosingCase{"Terminated", 143, kSideBySide,
                    "dlqj417: exit 143: " kStoppedBySigterm "; every printer already begun was finished, no other was "
                    "started; see the log /var/log/q\\x1B[2J.log"},
        // What failed, as the run told it.
        ClosingCase{"NoPrinter", 1, kOneAfterAnother,
                    "dlqj417: exit 1: no QJ417 printer found, nothing was changed; see the log /var/log/q\\x1B[2J.log",
                    true, RunFailures{DiscoveryEnd::kNoPrinter, 0, 0, {}}},
        ClosingCase{"NoSuchPrinter", 1, kOneAfterAnother,
                    "dlqj417: exit 1: printer 4 was asked for but 3 were found, nothing was changed; see the log "
                    "/var/log/q\\x1B[2J.log",
                    true, RunFailures{DiscoveryEnd::kNoSuchPrinter, 4, 3, {}}},
        ClosingCase{"NoSuchPrinterOfOne", 1, kOneAfterAnother,
                    "dlqj417: exit 1: printer 2 was asked for but 1 was found, nothing was changed; see the log "
                    "/var/log/q\\x1B[2J.log",
                    true, RunFailures{DiscoveryEnd::kNoSuchPrinter, 2, 1, {}}},
        ClosingCase{"NotOpenedInDiscovery", 1, kOneAfterAnother,
                    "dlqj417: exit 1: printer 2 could not be opened to read its serial, no printer was changed; see "
                    "the log /var/log/q\\x1B[2J.log",
                    true, RunFailures{DiscoveryEnd::kNotOpened, 2, 2, {}}},
        ClosingCase{"NoStatus", 1, kOneAfterAnother,
                    "dlqj417: exit 1: printer 1 gave no serial and status, no printer was changed; see the log "
                    "/var/log/q\\x1B[2J.log",
                    true, RunFailures{DiscoveryEnd::kNoStatus, 1, 1, {}}},
        ClosingCase{"Printing", 1, kOneAfterAnother,
                    "dlqj417: exit 1: printer 3 is printing, no printer was changed; see the log "
                    "/var/log/q\\x1B[2J.log",
                    true, RunFailures{DiscoveryEnd::kPrinting, 3, 3, {}}},
        ClosingCase{"InError", 1, kOneAfterAnother,
                    "dlqj417: exit 1: printer 1 reports an error, no printer was changed; see the log "
                    "/var/log/q\\x1B[2J.log",
                    true, RunFailures{DiscoveryEnd::kPrinterError, 1, 2, {}}},
        ClosingCase{"SendingFailed", 2, kOneAfterAnother,
                    "dlqj417: exit 2: printer 2 (QJ\\x1B-2) failed while sending the images, the ones after it were "
                    "not touched; see the log /var/log/q\\x1B[2J.log",
                    true, RunFailures{DiscoveryEnd::kUnknown, 0, 3, {{2, "QJ\x1b-2", PrinterPhase::kSendingImages}}}},
        ClosingCase{"NotOpened", 2, kOneAfterAnother,
                    "dlqj417: exit 2: printer 1 could not be opened, the ones after it were not touched; see the log "
                    "/var/log/q\\x1B[2J.log",
                    true, RunFailures{DiscoveryEnd::kUnknown, 0, 1, {{1, "", PrinterPhase::kOpening}}}},
        ClosingCase{"TwoFailedSideBySide", 2, kSideBySide,
                    "dlqj417: exit 2: printer 3 (C) failed at the version check, printer 1 (A) failed while leaving "
                    "loader mode; every other one was updated or already held the carried data; see the log "
                    "/var/log/q\\x1B[2J.log",
                    true,
                    RunFailures{DiscoveryEnd::kUnknown, 0, 3,
                                {{3, "C", PrinterPhase::kCheckingVersions},
                                 {1, "A", PrinterPhase::kLeavingLoaderMode}}}},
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

// ------------------------------------------------ what the run told of it

// The notes take what the closing line names from the run's observer calls.
struct NotesCase {
  const char* name;
  // Passed to the notes before any event. In TargetBeyondTheCount no call carries the number 4, so
  // the expected discoveryPrinter can come only from here.
  int target;
  // Plays the run: it makes the observer calls in the order that the notes are to see them.
  std::function<void(RunObserver&)> run;
  DiscoveryEnd discovery;
  int discoveryPrinter;
  int found;
  // Expected in the order in which the printers ended, not by number.
  std::vector<std::pair<int, PrinterPhase>> failed;
};

void PrintTo(const NotesCase& c, std::ostream* os) { *os << c.name; }

class RunFailureNotesTest : public testing::TestWithParam<NotesCase> {};

TEST_P(RunFailureNotesTest, NameWhatFailed) {
  const NotesCase& c = GetParam();
  RunFailureNotes notes(c.target);
  // The notes are handed over as a plain RunObserver, and must have seen every call before
  // Failures is read.
  c.run(notes);
  const RunFailures f = notes.Failures();
  EXPECT_EQ(f.discovery, c.discovery);
  EXPECT_EQ(f.discoveryPrinter, c.discoveryPrinter);
  EXPECT_EQ(f.printersFound, c.found);
  std::vector<std::pair<int, PrinterPhase>> failed;
  // Reduces each entry to number and phase; the serial is not compared here.
  for (const FailedPrinter& p : f.printers) failed.emplace_back(p.number, p.phase);
  EXPECT_EQ(failed, c.failed);
}

// Only the number of ports matters to the expectations: each row that passes this list expects 3
// printers found.
const std::vector<std::string> kThree = {"usb:1-1", "usb:1-2", "usb:1-3"};

INSTANTIATE_TEST_SUITE_P(
    ObservedRuns, RunFailureNotesTest,
    testing::Values(
        NotesCase{"NoPrinter", 0,
                  [](RunObserver& o) {
                    o.FindingPrinters();
                    // The first argument is the printer the line belongs to, 0 for discovery.
                    // PrintersCounted is not called in this row, so the count stays 0.
                    o.MessageLogged(0, kMsgPortOpenErrorCheckPrinters, 'E');
                    o.MessageLogged(0, kMsgPrinterNotConnected, 'E');
                  },
                  DiscoveryEnd::kNoPrinter, 0, 0, {}},
        NotesCase{"TargetBeyondTheCount", 4,
                  [](RunObserver& o) {
                    // The second list, the selected printers, is empty because number 4 does not
                    // exist among three.
                    o.PrintersCounted(kThree, {});
                    o.MessageLogged(0, kMsgNoTargetNumberPrinter, 'E');
                  },
                  DiscoveryEnd::kNoSuchPrinter, 4, 3, {}},
        // The printer after the last one read is the one that failed.
        NotesCase{"SecondCannotBeOpened", 0,
                  [](RunObserver& o) {
                    o.PrintersCounted(kThree, {1, 2, 3});
                    o.SerialRead(1, "A", true);
                    // The message carries no printer number. Printer 1 was the last one read, so
                    // the failure is put down to 1 + 1 = 2.
                    o.MessageLogged(0, kMsgPortOpenErrorGetSerial, 'E');
                  },
                  DiscoveryEnd::kNotOpened, 2, 3, {}},
        NotesCase{"FirstGivesNoStatus", 0,
                  [](RunObserver& o) {
                    o.PrintersCounted(kThree, {1, 2, 3});
                    o.MessageLogged(0, kMsgCommandErrorGetSerial, 'E');
                    // This second, general error must not replace the reason that the line before
                    // it gave: kNoStatus is still expected.
                    o.MessageLogged(0, kMsgFailed, 'E');
                    // The failed read is reported after its error lines and must not move the
                    // blame on to printer 2.
                    o.SerialRead(1, "", false);
                  },
                  DiscoveryEnd::kNoStatus, 1, 3, {}},
        NotesCase{"ThirdPrints", 0,
                  [](RunObserver& o) {
                    o.PrintersCounted(kThree, {1, 2, 3});
                    o.SerialRead(1, "A", true);
                    o.SerialRead(2, "B", true);
                    o.MessageLogged(0, kMsgUnderPrinting, 'E');
                    // Printer 3 was already blamed, as the one after 2; this late report must
                    // leave it at 3.
                    o.SerialRead(3, "C", false);
                  },
                  DiscoveryEnd::kPrinting, 3, 3, {}},
        NotesCase{"SecondInError", 0,
                  [](RunObserver& o) {
                    o.PrintersCounted(kThree, {1, 2, 3});
                    o.SerialRead(1, "A", true);
                    o.MessageLogged(0, kMsgPrinterError, 'E');
                    o.SerialRead(2, "B", false);
                  },
                  DiscoveryEnd::kPrinterError, 2, 3, {}},
        // A printer's own lines are not discovery's.
        NotesCase{"FailuresInTheirOrder", 0,
                  [](RunObserver& o) {
                    o.PrintersCounted(kThree, {1, 2, 3});
                    o.PrinterStarted(1, "A");
                    o.PrinterStarted(3, "C");
                    // The same message under number 0 gives kPrinterError in the row above. Under
                    // number 3 it leaves discovery at kUnknown.
                    o.MessageLogged(3, kMsgPrinterError, 'E');
                    o.PrinterEnded(3, PrinterOutcome::kFailed, PrinterPhase::kCheckingVersions);
                    // Printer 1 ended well, so it is missing from the result although a phase is
                    // passed for it too.
                    o.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kOpening);
                    o.PrinterStarted(2, "B");
                    o.PrinterEnded(2, PrinterOutcome::kFailed, PrinterPhase::kSendingImages);
                  },
                  DiscoveryEnd::kUnknown, 0, 3,
                  {{3, PrinterPhase::kCheckingVersions}, {2, PrinterPhase::kSendingImages}}},
        NotesCase{"NothingFailed", 0,
                  [](RunObserver& o) {
                    o.PrintersCounted(kThree, {1, 2, 3});
                    o.PrinterStarted(1, "A");
                    o.PrinterEnded(1, PrinterOutcome::kAlreadyNewest, PrinterPhase::kOpening);
                    o.PrinterStarted(2, "B");
                    // Neither kAlreadyNewest nor kNotStarted counts as a failure, so the list
                    // stays empty.
                    o.PrinterEnded(2, PrinterOutcome::kNotStarted, PrinterPhase::kOpening);
                  },
                  DiscoveryEnd::kUnknown, 0, 3, {}}),
    [](const testing::TestParamInfo<NotesCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qj
