/*
 * Feeds news of printers to a TerminalProgress and compares the text it gives for the terminal
 * byte for byte. The news calls only change its state; TakeFrame, given the time in milliseconds
 * and the width in columns, turns the state into a frame, or into an empty string when nothing
 * changed or the last frame is too recent. A live frame goes up over the live lines of the one
 * before, writes the lines that stay, then the live lines, and erases what is below. Each expected
 * string therefore depends on the frames taken earlier in the same test. FinalFrame takes no time
 * and ends the output.
 */
#include "ui/terminal_progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qj {
namespace {

using testing::HasSubstr;

// Erasing first matters when a line gets shorter: the end of the older, longer text would
// otherwise stay on the screen.
constexpr const char* kClear = "\r\x1b[2K";  // start of a line, the line erased
// This ends each frame on a live terminal, so that leftover lines vanish when a frame has fewer
// lines than the one before.
constexpr const char* kBelow = "\x1b[J";     // everything below erased

// A terminal that can redraw, without colour, so the expected strings hold no colour codes.
TerminalStyle Plain() { return TerminalStyle{true, false, "UTF-8"}; }

// Position and percent are passed separately because the bar is drawn from the first and the
// number is copied from the second.
ProgressView Transfer(int position, std::string percent, std::string status = "Loading DATA2(T)...") {
  return ProgressView{"Upgrade", std::move(status), std::move(percent), 0, 100, position};
}

// The form of a line on a live terminal, the same for lines that stay and lines that are drawn
// again.
std::string Line(const std::string& text) { return kClear + text + "\n"; }

// ------------------------------------------------------------ live lines

TEST(TerminalProgress, APrinterLineHoldsItsNumberSerialPhaseAndTheDialogsState) {
  TerminalProgress progress(Plain());
  progress.PrinterStarted(1, "QJ417-0001");
  progress.PhaseChanged(1, PrinterPhase::kSendingImages);
  progress.ProgressChanged(1, Transfer(42, "42%"));

  // The phase is filled up to 14 columns and the percent is set to the right in 4, so the bars of
  // several printers line up. Position 42 of 100 fills 4 of the 10 cells, the rest being cut off.
  EXPECT_EQ(progress.TakeFrame(0, 120),
            Line("#1 QJ417-0001  sending images  42% [####------]  Upgrade: Loading DATA2(T)...") + kBelow);
}

// The phases are reported in order and the last is the one being tested; live and failed are the
// texts after the number and serial.
struct PhaseCase {
  const char* name;
  std::vector<PrinterPhase> phases;
  const char* live;
  const char* failed;
};

void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

class PhaseTest : public testing::TestWithParam<PhaseCase> {};

// The live line names the phase; a printer that fails leaves a line that
// says in which phase it failed.
TEST_P(PhaseTest, IsNamedLiveAndWhenAPrinterFails) {
  TerminalProgress progress(Plain());
  progress.PrinterStarted(3, "S");
  for (const PrinterPhase phase : GetParam().phases) progress.PhaseChanged(3, phase);
  // With no phase reported at all, a started printer already shows as opening.
  EXPECT_EQ(progress.TakeFrame(0, 120), Line(std::string("#3 S  ") + GetParam().live) + kBelow);

  // After a failure, loader mode is left: the live line moves on, the line
  // that stays names the phase that failed.
  progress.PhaseChanged(3, PrinterPhase::kLeavingLoaderMode);
  const PrinterPhase failedIn = GetParam().phases.empty() ? PrinterPhase::kOpening : GetParam().phases.back();
  // The phase that failed is passed in, because the current phase is by now that of leaving loader
  // mode and would name the wrong step.
  progress.PrinterEnded(3, PrinterOutcome::kFailed, failedIn);
  EXPECT_EQ(progress.TakeFrame(100, 120), "\x1b[1A" + Line(std::string("#3 S  ") + GetParam().failed) + kBelow);
}

using P = PrinterPhase;
// The name of each case becomes part of the test's name, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Phases, PhaseTest,
    testing::Values(PhaseCase{"Opening", {}, "opening", "FAILED: could not be opened"},
                    PhaseCase{"OpeningNamed", {P::kOpening}, "opening", "FAILED: could not be opened"},
                    PhaseCase{"WakingUp", {P::kWakingUp}, "waking up", "FAILED while waking up"},
                    PhaseCase{"LoaderMode", {P::kWakingUp, P::kEnteringLoaderMode}, "loader mode",
                              "FAILED while switching into loader mode"},
                    PhaseCase{"VersionCheck", {P::kCheckingVersions}, "version check", "FAILED at the version check"},
                    PhaseCase{"Sending", {P::kSendingImages}, "sending images", "FAILED while sending the images"},
                    PhaseCase{"Verifying", {P::kVerifying}, "verifying", "FAILED while verifying the images"},
                    PhaseCase{"Leaving", {P::kSendingImages, P::kLeavingLoaderMode}, "leaving loader",
                              "FAILED while leaving loader mode"}),
    [](const testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

TEST(TerminalProgress, SuccessfulPrintersLeaveTheirOutcome) {
  TerminalProgress progress(Plain());
  progress.PrinterStarted(1, "A");
  progress.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  progress.PrinterStarted(2, "B");
  progress.PrinterEnded(2, PrinterOutcome::kAlreadyNewest, PrinterPhase::kLeavingLoaderMode);
  // Both printers ended before a frame was taken, so they never appear live, and there is no
  // earlier live line to go up over.
  EXPECT_EQ(progress.TakeFrame(0, 80),
            Line("#1 A  updated") + Line("#2 B  already held the carried data: nothing sent") + kBelow);
}

// Printers updated side by side each have a live line, in number order;
// each later frame goes back up over the lines the last one drew, and a
// printer that is done leaves its line above those still going.
TEST(TerminalProgress, SeveralPrintersHaveALiveLineEachAndDoneOnesStayAbove) {
  TerminalProgress progress(Plain());
  // Printer 2 starts first, yet printer 1 is drawn above it: the number sets the order, not the
  // start.
  progress.PrinterStarted(2, "B");
  progress.PrinterStarted(1, "A");
  progress.PhaseChanged(1, PrinterPhase::kWakingUp);
  EXPECT_EQ(progress.TakeFrame(0, 80), Line("#1 A  waking up") + Line("#2 B  opening") + kBelow);

  progress.PhaseChanged(2, PrinterPhase::kWakingUp);
  EXPECT_EQ(progress.TakeFrame(100, 80), "\x1b[2A" + Line("#1 A  waking up") + Line("#2 B  waking up") + kBelow);

  progress.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  // Two live lines were drawn last time, so the cursor goes up two; the line of printer 1 now
  // stays and only printer 2 is live.
  EXPECT_EQ(progress.TakeFrame(200, 80), "\x1b[2A" + Line("#1 A  updated") + Line("#2 B  waking up") + kBelow);

  progress.PrinterEnded(2, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  // Up one only: the line that stays is no longer counted, or this frame would write over it.
  EXPECT_EQ(progress.TakeFrame(300, 80), "\x1b[1A" + Line("#2 B  updated") + kBelow);
  progress.PrinterStarted(3, "C");
  EXPECT_EQ(progress.TakeFrame(400, 80), Line("#3 C  opening") + kBelow) << "nothing live to go back over";
}

TEST(TerminalProgress, AClosedDialogLeavesThePhaseAlone) {
  TerminalProgress progress(Plain());
  progress.PrinterStarted(1, "A");
  progress.PhaseChanged(1, PrinterPhase::kEnteringLoaderMode);
  progress.ProgressChanged(1, ProgressView{"Initializing...", "", "100%", 0, 100, 100});
  EXPECT_EQ(progress.TakeFrame(0, 80), Line("#1 A  loader mode    100% [##########]  Initializing...") + kBelow);
  progress.ProgressClosed(1);
  // The bar, percent and caption belong to the dialog and go with it. The phase is left without
  // the filling blanks, as no column follows.
  EXPECT_EQ(progress.TakeFrame(100, 80), "\x1b[1A" + Line("#1 A  loader mode") + kBelow);
}

struct BarCase {
  const char* name;
  ProgressView view;
  const char* bar;
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class BarTest : public testing::TestWithParam<BarCase> {};

// The bar is the dialog's bar: its position within its range.
TEST_P(BarTest, FollowsTheBarsPositionInItsRange) {
  TerminalProgress progress(Plain());
  progress.PrinterStarted(1, "A");
  progress.ProgressChanged(1, GetParam().view);
  // Only the part with the bar is compared, so a case does not depend on the rest of the line.
  EXPECT_THAT(progress.TakeFrame(0, 80), HasSubstr(GetParam().bar));
}

// The filled cells are (position - lower) * 10 / (upper - lower), rounded down: 99 of 100 gives 9
// and 150 of 200 gives 7, so the bar is full only at the end. An empty or reversed range gives an
// empty bar. The width of the last range, 4294967295, does not fit a 32-bit int, so the sum needs
// a wider type.
INSTANTIATE_TEST_SUITE_P(
    Bars, BarTest,
    testing::Values(BarCase{"Empty", ProgressView{"C", "", "0%", 0, 100, 0}, "0% [----------]  C"},
                    BarCase{"Half", ProgressView{"C", "", "50%", 0, 100, 50}, "[#####-----]"},
                    BarCase{"AlmostFull", ProgressView{"C", "", "99%", 0, 100, 99}, "[#########-]"},
                    BarCase{"Full", ProgressView{"C", "", "100%", 0, 100, 100}, "[##########]"},
                    BarCase{"OtherRange", ProgressView{"C", "", "75%", 0, 200, 150}, "[#######---]"},
                    BarCase{"EmptyRange", ProgressView{"C", "", "0%", 5, 5, 5}, "[----------]"},
                    BarCase{"ReversedRange", ProgressView{"C", "", "0%", 100, 0, 50}, "[----------]"},
                    BarCase{"Extremes", ProgressView{"C", "", "0%", -2147483647 - 1, 2147483647, 2147483647},
                            "[##########]"}),
    [](const testing::TestParamInfo<BarCase>& info) { return std::string(info.param.name); });

// A live line never wraps, or the next frame would go back up too few
// lines: it is cut one column short of the terminal's width.
TEST(TerminalProgress, ALiveLineIsCutToTheTerminalsWidth) {
  TerminalProgress progress(Plain());
  progress.PrinterStarted(1, "QJ417-0001");
  progress.PhaseChanged(1, PrinterPhase::kSendingImages);
  progress.ProgressChanged(1, Transfer(42, "42%", "Loading DATA2(T)...\nDo not power off the printer"));

  // The line has 39 columns for a width of 40, which cuts the bar after three of its four filled
  // cells.
  EXPECT_EQ(progress.TakeFrame(0, 40), Line("#1 QJ417-0001  sending images  42% [###") + kBelow);
  progress.PhaseChanged(1, PrinterPhase::kVerifying);
  // A width of 0 stands for unknown and counts as 80, so 79 columns remain and the second line of
  // the status ends after its first letter.
  const std::string unknownWidth = progress.TakeFrame(100, 0);
  EXPECT_EQ(unknownWidth, "\x1b[1A" + Line("#1 QJ417-0001  verifying       42% [####------]  Upgrade: Loading "
                                             "DATA2(T)... D") + kBelow)
      << "80 columns when the terminal does not tell; a line break in a text becomes a blank";
}

// What a printer sent is shown escaped: it cannot move the cursor, retitle
// the terminal or hide a line.
TEST(TerminalProgress, ASerialsControlBytesAreEscaped) {
  TerminalProgress progress(Plain());
  // Unescaped, the first sequence would set the window title and the second would erase the line.
  progress.PrinterStarted(1, "QJ\x1b]0;owned\x07\x1b[2K");
  const std::string frame = progress.TakeFrame(0, 80);
  EXPECT_EQ(frame, Line("#1 QJ\\x1B]0;owned\\x07\\x1B[2K  opening") + kBelow);
  progress.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  // The line that stays is built apart from the live one, so the escaping is checked in both.
  EXPECT_THAT(progress.TakeFrame(100, 80), HasSubstr("#1 QJ\\x1B]0;owned\\x07\\x1B[2K  updated\n"));
}

TEST(TerminalProgress, TheRunsOwnStepsShowWhenNoPrinterIsLive) {
  TerminalProgress progress(Plain());
  progress.FindingPrinters();
  // The run's own step is drawn as a live line: the next frame goes up over it and the printer
  // takes its place.
  EXPECT_EQ(progress.TakeFrame(0, 80), Line("finding the printers...") + kBelow);
  progress.PrinterStarted(1, "A");
  EXPECT_EQ(progress.TakeFrame(100, 80), "\x1b[1A" + Line("#1 A  opening") + kBelow);
  progress.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  progress.FinalWait(10000);
  // The finished printer stays above, and the step returns below it now that no printer is live.
  // The wait is given in milliseconds and shown in seconds, 10000 as 10.
  EXPECT_EQ(progress.TakeFrame(200, 80), "\x1b[1A" + Line("#1 A  updated") + Line("final wait of 10 s (ResetTimer)") +
                                             kBelow);
}

// A line from elsewhere (a USB diagnostic) goes above the live lines, which
// are drawn again below it; what it carries is escaped.
TEST(TerminalProgress, ANoteStaysAboveTheLiveLines) {
  TerminalProgress progress(Plain());
  progress.PrinterStarted(1, "A");
  EXPECT_FALSE(progress.TakeFrame(0, 80).empty());
  progress.Note("dlqj417: usb:1-1: write PIPE01: LIBUSB_ERROR_TIMEOUT\x1b[2J");
  // The cursor goes up to where the live line was, the note takes that place, and the live line
  // follows one row lower.
  EXPECT_EQ(progress.TakeFrame(100, 80), "\x1b[1A" + Line("dlqj417: usb:1-1: write PIPE01: LIBUSB_ERROR_TIMEOUT\\x1B[2J") +
                                             Line("#1 A  opening") + kBelow);
}

TEST(TerminalProgress, TheFinalFrameClearsTheLiveLinesAndCloses) {
  TerminalProgress progress(Plain());
  progress.PrinterStarted(1, "A");
  progress.PhaseChanged(1, PrinterPhase::kSendingImages);
  EXPECT_FALSE(progress.TakeFrame(0, 80).empty());
  progress.PrinterEnded(1, PrinterOutcome::kFailed, PrinterPhase::kSendingImages);  // not drawn yet
  // The failure was reported after the last frame, so the final frame has to bring its line as
  // well, with no wait for the pacing.
  EXPECT_EQ(progress.FinalFrame("closing", false, 80),
            "\x1b[1A" + Line("#1 A  FAILED while sending the images") + Line("closing") + kBelow);
  EXPECT_EQ(progress.TakeFrame(1000, 80), "") << "nothing after the end";
}

TEST(TerminalProgress, AnEmptyClosingLineIsLeftOut) {
  TerminalProgress progress(Plain());
  // What remains is the erasing of anything below; not even a line break is written for the empty
  // text.
  EXPECT_EQ(progress.FinalFrame("", true, 80), kBelow);
}

// ---------------------------------------------------------------- pacing

TEST(TerminalProgress, FramesAreAtLeastOneTenthOfASecondApart) {
  TerminalProgress progress(Plain());
  progress.PrinterStarted(1, "A");
  // The first frame is not held back; its time, 1000, is what the following calls are measured
  // from.
  EXPECT_FALSE(progress.TakeFrame(1000, 80).empty());
  progress.ProgressChanged(1, Transfer(1, "1%"));
  EXPECT_EQ(progress.TakeFrame(1050, 80), "") << "a change waits";
  EXPECT_EQ(progress.TakeFrame(1099, 80), "");
  // A gap of exactly 100 ms is enough. The change from 1015 was kept meanwhile, not dropped by the
  // two empty results.
  EXPECT_THAT(progress.TakeFrame(1100, 80), HasSubstr("1%")) << "and is drawn once the time has come";
  EXPECT_EQ(progress.TakeFrame(1500, 80), "") << "no change, no frame";
}

// However often the dialogs change, a terminal gets at most ten frames a
// second; none is lost, the last state is drawn.
TEST(TerminalProgress, ChangesEveryMillisecondGiveTenFramesASecond) {
  TerminalProgress progress(Plain());
  progress.PrinterStarted(1, "A");
  int frames = 0;
  std::string last;
  for (std::uint32_t now = 0; now < 1000; ++now) {
    progress.ProgressChanged(1, Transfer(static_cast<int>(now / 10), std::to_string(now / 10) + "%"));
    const std::string frame = progress.TakeFrame(now, 80);
    if (!frame.empty()) {
      ++frames;
      last = frame;
    }
  }
  // Frames come at 0, 100 and so on up to 900.
  EXPECT_EQ(frames, 10);
  // The frame at 900 shows 900 / 10 = 90; the changes after it wait until the call at 1000, which
  // draws the newest state, 99.
  EXPECT_THAT(last, HasSubstr(" 90%"));
  EXPECT_THAT(progress.TakeFrame(1000, 80), HasSubstr(" 99%"));
}

TEST(TerminalProgress, PacingHoldsAcrossTheTickCountersWrap) {
  TerminalProgress progress(Plain());
  progress.PrinterStarted(1, "A");
  EXPECT_FALSE(progress.TakeFrame(0xFFFFFFF0u, 80).empty());
  progress.PhaseChanged(1, PrinterPhase::kWakingUp);
  // 0x10 minus 0xFFFFFFF0 is 0x20 in 32-bit unsigned arithmetic, so the gap is right although the
  // counter looks smaller than before. At 0x54 it is 0x64, which is 100.
  EXPECT_EQ(progress.TakeFrame(0x00000010u, 80), "") << "32 ms later";
  EXPECT_FALSE(progress.TakeFrame(0x00000054u, 80).empty()) << "100 ms later";
}

TEST(TerminalProgress, AViewThatDidNotChangeIsNoChange) {
  TerminalProgress progress(Plain());
  progress.PrinterStarted(1, "A");
  progress.ProgressChanged(1, Transfer(5, "5%"));
  EXPECT_FALSE(progress.TakeFrame(0, 80).empty());
  progress.ProgressChanged(1, Transfer(5, "5%"));
  // 500 ms have passed, so it is not the pacing that holds the frame back: an equal view does not
  // count as a change.
  EXPECT_EQ(progress.TakeFrame(500, 80), "");
}

TEST(TerminalProgress, NewsOfAPrinterThatIsNotLiveIsIgnored) {
  TerminalProgress progress(Plain());
  progress.PhaseChanged(7, PrinterPhase::kWakingUp);
  progress.ProgressChanged(7, Transfer(5, "5%"));
  progress.ProgressClosed(7);
  progress.PrinterEnded(7, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  // Printer 7 was never started, so even its end leaves no line. No frame came before, so pacing
  // cannot be the cause of the empty result.
  EXPECT_EQ(progress.TakeFrame(0, 80), "");
}

// ----------------------------------------------------------------- styles

TEST(TerminalProgress, ColourMarksTheLinesThatStay) {
  TerminalProgress progress(TerminalStyle{true, true, "UTF-8"});
  progress.PrinterStarted(1, "A");
  progress.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  progress.PrinterStarted(2, "B");
  progress.PrinterEnded(2, PrinterOutcome::kFailed, PrinterPhase::kOpening);
  // Success is green and failure bold red. The colour is reset before the line break, so it does
  // not run on into the next line.
  EXPECT_EQ(progress.TakeFrame(0, 80), Line("\x1b[32m#1 A  updated\x1b[0m") +
                                           Line("\x1b[1;31m#2 B  FAILED: could not be opened\x1b[0m") + kBelow);
  // The second argument true gives the closing line the colour of success. No live line was drawn
  // before, so nothing moves up.
  EXPECT_EQ(progress.FinalFrame("done", true, 80), Line("\x1b[32mdone\x1b[0m") + kBelow);
}

// A terminal that cannot move its cursor gets the lines that stay, plain,
// and nothing else.
TEST(TerminalProgress, ADumbTerminalGetsOnlyTheLinesThatStay) {
  TerminalProgress progress(TerminalStyle{false, false, "UTF-8"});
  progress.FindingPrinters();
  progress.PrinterStarted(1, "A");
  progress.PhaseChanged(1, PrinterPhase::kSendingImages);
  progress.ProgressChanged(1, Transfer(42, "42%"));
  EXPECT_EQ(progress.TakeFrame(0, 80), "");
  progress.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  // The line comes without a carriage return or any escape sequence, and the empty result 10 ms
  // earlier does not delay it.
  EXPECT_EQ(progress.TakeFrame(10, 80), "#1 A  updated\n");
  progress.PrinterStarted(2, "B");
  progress.PrinterEnded(2, PrinterOutcome::kFailed, PrinterPhase::kOpening);
  // The closing line follows the line that was still due, each ended by a plain line break.
  EXPECT_EQ(progress.FinalFrame("closing", false, 80), "#2 B  FAILED: could not be opened\nclosing\n");
}

// A null term or noColor means that the variable is not set, which is a different case from an
// empty string; live and color are the expected results.
struct StyleCase {
  const char* name;
  const char* term;
  const char* noColor;
  bool live;
  bool color;
};

void PrintTo(const StyleCase& c, std::ostream* os) { *os << c.name; }

class TerminalStyleTest : public testing::TestWithParam<StyleCase> {};

TEST_P(TerminalStyleTest, FollowsTermAndNoColor) {
  const TerminalStyle style = TerminalStyleFromEnvironment(GetParam().term, GetParam().noColor, "EUC-JP");
  EXPECT_EQ(style.live, GetParam().live);
  EXPECT_EQ(style.color, GetParam().color);
  // The character set is passed through as given, whatever the other two arguments say.
  EXPECT_EQ(style.codeset, "EUC-JP");
}

// A terminal is live when TERM is set, not empty and not "dumb". Colour needs a live terminal and
// a NO_COLOR that is unset or empty.
INSTANTIATE_TEST_SUITE_P(
    Environments, TerminalStyleTest,
    testing::Values(StyleCase{"Xterm", "xterm-256color", nullptr, true, true},
                    StyleCase{"NoColorSet", "xterm", "1", true, false},
                    StyleCase{"NoColorEmptyDoesNotCount", "screen", "", true, true},
                    StyleCase{"Dumb", "dumb", nullptr, false, false},
                    StyleCase{"TermUnset", nullptr, nullptr, false, false},
                    StyleCase{"TermEmpty", "", nullptr, false, false}),
    [](const testing::TestParamInfo<StyleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qj
