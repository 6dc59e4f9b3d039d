#include "platform/console.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/gated_writes.h"
#include "tests/support/string_console.h"

namespace qj {
namespace {
// The test files of this executable may be compiled together: these names
// stay in a namespace of their own.
namespace console_test {

constexpr std::chrono::minutes kAmple{1};

// A line for the operator goes to standard error, or, while a display holds
// the terminal, to the display; once the display lets go, to standard error
// again.
TEST(ConsoleErrLine, GoesWhereItIsRouted) {
  StringConsole console;
  std::vector<std::string> routed;

  console.ErrLine("first");
  console.RouteErrLines([&](const std::string& line) { routed.push_back(line); });
  console.ErrLine("second");
  console.RouteErrLines(nullptr);
  console.ErrLine("third");

  EXPECT_EQ(console.err, "first\nthird\n");
  EXPECT_EQ(routed, std::vector<std::string>{"second"});
}

// The process's console over streams of the test: standard output and
// standard error, each with its own record of the writes it was given.
struct Streams {
  std::shared_ptr<GatedWrites> out = std::make_shared<GatedWrites>();
  std::shared_ptr<GatedWrites> err = std::make_shared<GatedWrites>();

  StandardStreamWrites Writes() const {
    return {[out = out](std::string_view text) { return out->Write(text); },
            [err = err](std::string_view text) { return err->Write(text); }};
  }
};

struct EndCase {
  const char* name;
  StreamWrite firstResult;
  int writesGiven;  // of the two texts written

  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class StreamEndTest : public testing::TestWithParam<EndCase> {};

// A write that finds the stream's reader gone ends that stream: it is not
// written again, and the other stream goes on. A write that merely failed
// (a full disk) loses its text only.
TEST_P(StreamEndTest, OnlyAReaderThatHasGoneEndsTheStream) {
  Streams streams;
  streams.out->Open();
  streams.err->Open();
  streams.err->Answer(GetParam().firstResult);
  StandardConsole console(streams.Writes());

  console.Err("one\n");
  streams.err->Answer(StreamWrite::kWritten);
  console.Err("two\n");
  console.Out("out\n");

  EXPECT_EQ(streams.err->Begun(), GetParam().writesGiven);
  EXPECT_EQ(streams.out->Text(), "out\n");
}

INSTANTIATE_TEST_SUITE_P(Results, StreamEndTest,
                         testing::Values(EndCase{"Written", StreamWrite::kWritten, 2},
                                         EndCase{"Failed", StreamWrite::kFailed, 2},
                                         EndCase{"ReaderGone", StreamWrite::kReaderGone, 1}),
                         test::NameMember());

struct BoundedCase {
  const char* name;
  StreamWrite streamSays;
  BoundedOut expected;

  friend void PrintTo(const BoundedCase& c, std::ostream* os) { *os << c.name; }
};

class BoundedOutTest : public testing::TestWithParam<BoundedCase> {};

// A bounded write in time tells what the stream said of it: a full disk and
// a reader that has gone are told apart from a text that went out.
TEST_P(BoundedOutTest, TellsWhatBecameOfTheText) {
  Streams streams;
  streams.out->Open();
  streams.out->Answer(GetParam().streamSays);
  StandardConsole console(streams.Writes());

  EXPECT_EQ(console.OutWithin("report\n", kAmple), GetParam().expected);
  EXPECT_EQ(streams.out->Text(), "report\n");
}

INSTANTIATE_TEST_SUITE_P(Results, BoundedOutTest,
                         testing::Values(BoundedCase{"Written", StreamWrite::kWritten, BoundedOut::kWritten},
                                         BoundedCase{"Failed", StreamWrite::kFailed, BoundedOut::kFailed},
                                         BoundedCase{"ReaderGone", StreamWrite::kReaderGone, BoundedOut::kReaderGone}),
                         test::NameMember());

// A standard output that takes nothing (a reader that does not read) holds
// the bounded write only for its bound; nothing is written after it, so no
// later text waits behind it either, and the text still reaches the reader
// if it reads at last.
TEST(BoundedOut, AStandardOutputThatTakesNothingIsGivenUpAfterTheBound) {
  Streams streams;
  streams.err->Open();
  StandardConsole console(streams.Writes());

  EXPECT_EQ(console.OutWithin("report\n", std::chrono::milliseconds(20)), BoundedOut::kTimedOut);
  console.Out("after\n");
  EXPECT_EQ(console.OutWithin("again\n", kAmple), BoundedOut::kReaderGone);

  EXPECT_EQ(streams.out->Begun(), 1) << "only the first text was handed to the stream";
  streams.out->Open();
  ASSERT_TRUE(streams.out->WaitForEnded(1));
  EXPECT_EQ(streams.out->Text(), "report\n");
}

// The lines of ErrLine go through the queue: while standard error takes
// nothing, ErrLine still returns at once, what does not fit is counted, and
// the end waits only its bound.
TEST(StandardConsoleErrLine, AStandardErrorThatTakesNothingHoldsUpNoOneWhoSaysALine) {
  Streams streams;
  StandardConsole console(streams.Writes(), 64);

  console.ErrLine("line 1000");
  ASSERT_TRUE(streams.err->WaitForBegun(1));
  for (int n = 1001; n <= 1100; ++n) console.ErrLine("line " + std::to_string(n));

  EXPECT_EQ(console.DroppedErrLines(), 94u) << "six lines of ten bytes fit in 64";
  EXPECT_FALSE(console.FinishErrLines(std::chrono::milliseconds(20)));
  // The writer left behind writes what it had when the stream takes bytes
  // again.
  streams.err->Open();
  ASSERT_TRUE(streams.err->WaitForEnded(2));
  EXPECT_EQ(streams.err->Text(), "line 1000\nline 1001\nline 1002\nline 1003\nline 1004\nline 1005\nline 1006\n" +
                                     DroppedLinesNote(94) + "\n");
}

// Standard output and error into one file ("2>&1"): a text written at once
// comes after the lines said before it, which the queue's thread writes.
TEST(StandardConsoleErrLine, ATextWrittenAtOnceComesAfterTheLinesSaidBeforeIt) {
  auto both = std::make_shared<GatedWrites>();
  both->Open();
  const auto write = [both](std::string_view text) { return both->Write(text); };
  StandardConsole console(StandardStreamWrites{write, write});

  console.ErrLine("dlqj417: usb:1-4: no reply");
  console.Out("the list\n");
  console.ErrLine("dlqj417: another line");
  console.Err("a message\n");

  EXPECT_EQ(both->Text(), "dlqj417: usb:1-4: no reply\nthe list\ndlqj417: another line\na message\n");
}

// A line that a display takes is not queued; once the display lets go,
// lines are queued again.
TEST(StandardConsoleErrLine, ADisplayTakesTheLinesWhileItDraws) {
  Streams streams;
  streams.err->Open();
  StandardConsole console(streams.Writes());
  std::vector<std::string> routed;

  console.RouteErrLines([&](const std::string& line) { routed.push_back(line); });
  console.ErrLine("to the display");
  console.RouteErrLines(nullptr);
  console.ErrLine("to standard error");

  EXPECT_TRUE(console.FinishErrLines(kAmple));
  EXPECT_EQ(routed, std::vector<std::string>{"to the display"});
  EXPECT_EQ(streams.err->Text(), "to standard error\n");
}

// Once standard error's reader has gone, the queued lines cost nothing: the
// writer does not write them, and the end does not wait.
TEST(StandardConsoleErrLine, QueuedLinesAreNotWrittenToAStreamWhoseReaderHasGone) {
  Streams streams;
  streams.err->Open();
  streams.err->Answer(StreamWrite::kReaderGone);
  StandardConsole console(streams.Writes());

  console.ErrLine("the last line anyone reads");
  ASSERT_TRUE(streams.err->WaitForEnded(1));
  for (int n = 0; n < 10; ++n) console.ErrLine("nobody reads this");

  EXPECT_TRUE(console.FinishErrLines(kAmple));
  EXPECT_EQ(streams.err->Begun(), 1);
  EXPECT_EQ(console.DroppedErrLines(), 0u);
}

}  // namespace console_test
}  // namespace
}  // namespace qj
