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

// A loader-mode wait of 1 s and three images whose transfers are first taken
// as 2 s, 1 s and nothing beyond the pause before each: at its start a
// printer's update is 38.6 s away from its end (0.6 s to wake it, 1.5 s in
// loader mode, 1.6 s of version check, 33.6 s of images, 1.1 s of
// verification, 0.2 s to leave).
UpdateTimings Timings() {
  return UpdateTimings{1000, {{"DATA1(M)", 12'200}, {"DATA2(T)", 11'200}, {"DATA3(F)", 10'200}}};
}

// The run's events all come at tick 0.
std::uint32_t AtZero() { return 0; }

// Position and percent are passed separately because the bar is drawn from the first and the
// number is copied from the second.
ProgressView Transfer(int position, std::string percent, std::string status = "Loading DATA2(T)...") {
  return ProgressView{"Upgrade", std::move(status), std::move(percent), 0, 100, position};
}

// The form of a line on a live terminal, the same for lines that stay and lines that are drawn
// again.
std::string Line(const std::string& text) { return kClear + text + "\n"; }

// ------------------------------------------------------------ live lines

// The figure and the bar are the whole update's, not the dialog's; the
// status's line that repeats the warning is left out.
TEST(TerminalProgress, APrinterLineHoldsItsNumberSerialPhaseAndTheDialogsState) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PrinterStarted(1, "QJ417-0001");
  progress.PhaseChanged(1, PrinterPhase::kSendingImages);
  progress.ProgressChanged(1, Transfer(42, "42%", "Loading DATA2(T)...\nDo not power off the printer during download."));

  EXPECT_EQ(progress.TakeFrame(0, 120), Line("#1 QJ417-0001  sending images   0% [----------]  0:35 left  Do not "
                                             "power off  Upgrade: Loading DATA2(T)...") +
                                            kBelow);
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
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PrinterStarted(3, "S");
  for (const PrinterPhase phase : GetParam().phases) progress.PhaseChanged(3, phase);
  EXPECT_EQ(progress.TakeFrame(0, 120), Line(std::string("#3 S  ") + GetParam().live) + kBelow);

  // After a failure, loader mode is left: the live line moves on, the line
  // that stays names the phase that failed.
  progress.PhaseChanged(3, PrinterPhase::kLeavingLoaderMode);
  const PrinterPhase failedIn = GetParam().phases.empty() ? PrinterPhase::kOpening : GetParam().phases.back();
  progress.PrinterEnded(3, PrinterOutcome::kFailed, failedIn);
  EXPECT_EQ(progress.TakeFrame(100, 120), "\x1b[1A" + Line(std::string("#3 S  ") + GetParam().failed) + kBelow);
}

using P = PrinterPhase;
INSTANTIATE_TEST_SUITE_P(
    Phases, PhaseTest,
    testing::Values(PhaseCase{"Opening", {}, "opening          0% [----------]  0:39 left", "FAILED: could not be opened"},
                    PhaseCase{"OpeningNamed", {P::kOpening}, "opening          0% [----------]  0:39 left",
                              "FAILED: could not be opened"},
                    PhaseCase{"WakingUp", {P::kWakingUp}, "waking up        0% [----------]  0:39 left", "FAILED while waking up"},
                    PhaseCase{"LoaderMode", {P::kWakingUp, P::kEnteringLoaderMode},
                              "loader mode      0% [----------]  0:38 left  Do not power off",
                              "FAILED while switching into loader mode"},
                    PhaseCase{"VersionCheck", {P::kCheckingVersions}, "version check    0% [----------]  0:37 left  Do not power off",
                              "FAILED at the version check"},
                    PhaseCase{"Sending", {P::kSendingImages}, "sending images   0% [----------]  0:35 left  Do not power off",
                              "FAILED while sending the images"},
                    PhaseCase{"Verifying", {P::kVerifying}, "verifying        0% [----------]  0:02 left  Do not power off",
                              "FAILED while verifying the images"},
                    PhaseCase{"Leaving", {P::kSendingImages, P::kLeavingLoaderMode},
                              "leaving loader   0% [----------]  0:01 left  Do not power off",
                              "FAILED while leaving loader mode"}),
    [](const testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

TEST(TerminalProgress, SuccessfulPrintersLeaveTheirOutcome) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PrinterStarted(1, "A");
  progress.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  progress.PrinterStarted(2, "B");
  progress.PrinterEnded(2, PrinterOutcome::kAlreadyNewest, PrinterPhase::kLeavingLoaderMode);
  EXPECT_EQ(progress.TakeFrame(0, 80),
            Line("#1 A  updated") + Line("#2 B  already held the carried data: nothing sent") + kBelow);
}

// Printers updated side by side each have a live line, in number order;
// each later frame goes back up over the lines the last one drew, and a
// printer that is done leaves its line above those still going.
TEST(TerminalProgress, SeveralPrintersHaveALiveLineEachAndDoneOnesStayAbove) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PrinterStarted(2, "B");
  progress.PrinterStarted(1, "A");
  progress.PhaseChanged(1, PrinterPhase::kWakingUp);
  EXPECT_EQ(progress.TakeFrame(0, 80), Line("#1 A  waking up        0% [----------]  0:39 left") +
                                           Line("#2 B  opening          0% [----------]  0:39 left") + kBelow);

  progress.PhaseChanged(2, PrinterPhase::kWakingUp);
  EXPECT_EQ(progress.TakeFrame(100, 80), "\x1b[2A" + Line("#1 A  waking up        0% [----------]  0:39 left") +
                                             Line("#2 B  waking up        0% [----------]  0:39 left") + kBelow);

  progress.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  EXPECT_EQ(progress.TakeFrame(200, 80), "\x1b[2A" + Line("#1 A  updated") +
                                             Line("#2 B  waking up        0% [----------]  0:39 left") + kBelow);

  progress.PrinterEnded(2, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  EXPECT_EQ(progress.TakeFrame(300, 80), "\x1b[1A" + Line("#2 B  updated") + kBelow);
  progress.PrinterStarted(3, "C");
  EXPECT_EQ(progress.TakeFrame(400, 80), Line("#3 C  opening          1% [----------]  0:39 left") + kBelow)
      << "nothing live to go back over";
}

TEST(TerminalProgress, AClosedDialogLeavesThePhaseAlone) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PrinterStarted(1, "A");
  progress.PhaseChanged(1, PrinterPhase::kEnteringLoaderMode);
  progress.ProgressChanged(1, ProgressView{"Initializing...", "", "100%", 0, 100, 100});
  EXPECT_EQ(progress.TakeFrame(0, 100),
            Line("#1 A  loader mode      0% [----------]  0:38 left  Do not power off  Initializing...") + kBelow);
  progress.ProgressClosed(1);
  EXPECT_EQ(progress.TakeFrame(100, 100),
            "\x1b[1A" + Line("#1 A  loader mode      0% [----------]  0:38 left  Do not power off") + kBelow);
}

struct BarCase {
  const char* name;
  std::uint32_t at;  // ms since the printer started
  const char* figure;
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class BarTest : public testing::TestWithParam<BarCase> {};

// A printer whose update keeps to its waits: the figure and the bar are the
// share of its 38.6 s that has passed, whatever its dialog's bar says.
TEST_P(BarTest, FollowsTheWholeUpdate) {
  std::uint32_t tick = 0;
  TerminalProgress progress(Plain(), Timings(), [&] { return tick; });
  progress.PrinterStarted(1, "A");
  const std::vector<std::pair<std::uint32_t, PrinterPhase>> road = {
      {0, P::kWakingUp},          {600, P::kEnteringLoaderMode}, {2100, P::kCheckingVersions},
      {3700, P::kSendingImages},  {37300, P::kVerifying},       {38400, P::kLeavingLoaderMode}};
  for (const auto& [at, phase] : road) {
    if (at > GetParam().at) break;
    tick = at;
    progress.PhaseChanged(1, phase);
  }
  tick = GetParam().at;
  progress.ProgressChanged(1, ProgressView{"C", "", "100%", 0, 100, 100});
  EXPECT_THAT(progress.TakeFrame(tick, 120), HasSubstr(GetParam().figure));
}

INSTANTIATE_TEST_SUITE_P(Bars, BarTest,
                         testing::Values(BarCase{"Start", 0, "   0% [----------]  0:39 left"},
                                         BarCase{"LoaderMode", 1100, "   2% [----------]  0:38 left"},
                                         BarCase{"Half", 19300, "  50% [#####-----]  0:20 left"},
                                         BarCase{"Verifying", 37300, "  96% [#########-]  0:02 left"},
                                         // The end itself is the printer's line that stays.
                                         BarCase{"Leaving", 38500, "  99% [#########-]  0:01 left"}),
                         [](const testing::TestParamInfo<BarCase>& info) { return std::string(info.param.name); });

// A live line never wraps, or the next frame would go back up too few
// lines: below 60 columns even what stays is cut one column short of the
// terminal's width.
TEST(TerminalProgress, ALiveLineIsCutToTheTerminalsWidth) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PrinterStarted(1, "QJ417-0001");
  progress.PhaseChanged(1, PrinterPhase::kSendingImages);
  progress.ProgressChanged(1, Transfer(42, "42%", "Loading DATA2(T)...\nDo not power off the printer"));

  EXPECT_EQ(progress.TakeFrame(0, 40), Line("#1  sending images   0%  Do not power o") + kBelow);
  progress.PhaseChanged(1, PrinterPhase::kVerifying);
  const std::string unknownWidth = progress.TakeFrame(100, 0);
  EXPECT_EQ(unknownWidth, "\x1b[1A" + Line("#1 QJ417-0001  verifying        7% [----------]  0:02 left  Do not power off") +
                              kBelow)
      << "80 columns when the terminal does not tell: the dialog's text gives way first";
}

struct WidthCase {
  const char* name;
  std::vector<PrinterPhase> phases;
  const char* phaseName;
  bool warned;
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class WidthTest : public testing::TestWithParam<WidthCase> {};

// At every width from 60 to 200 columns and in every phase the line holds
// the number, the phase, the whole update's figure and, in loader mode, the
// warning; what gives way does so in its order (the dialog's text, then the
// bar, the serial and the time left), so that a wider terminal never shows
// less.
TEST_P(WidthTest, KeepsTheNumberPhaseFigureAndWarning) {
  TerminalProgress progress(TerminalStyle{true, false, "UTF-8"}, Timings(), AtZero);
  progress.PrinterStarted(12, "QJ417-0012");
  for (const PrinterPhase phase : GetParam().phases) progress.PhaseChanged(12, phase);
  progress.ProgressChanged(12, ProgressView{"Upgrade", "Loading DATA2(T)...\nDo not power off the printer during download.",
                                            "42%", 0, 100, 42});
  const std::vector<std::string> parts = {"Upgrade: Loading", " [", "QJ417-0012", " left"};
  std::size_t keptBefore = 0;
  for (int width = 60; width <= 200; ++width) {
    SCOPED_TRACE(width);
    const std::string line = progress.LiveLine(12, 0, width);
    EXPECT_LE(line.size(), static_cast<std::size_t>(width - 1)) << line;
    EXPECT_EQ(line.rfind("#12", 0), 0u) << line;
    EXPECT_THAT(line, HasSubstr(std::string("  ") + GetParam().phaseName + " "));
    EXPECT_THAT(line, HasSubstr(" 0%"));
    EXPECT_EQ(line.find("Do not power off") != std::string::npos, GetParam().warned) << line;
    // The parts still there are a tail of the order in which they give way.
    std::size_t kept = parts.size();
    while (kept > 0 && line.find(parts[parts.size() - kept]) == std::string::npos) --kept;
    for (std::size_t i = parts.size() - kept; i < parts.size(); ++i) EXPECT_THAT(line, HasSubstr(parts[i]));
    EXPECT_GE(kept, keptBefore) << "a wider terminal shows no less";
    keptBefore = kept;
  }
  EXPECT_EQ(keptBefore, parts.size()) << "at 200 columns everything fits";
}

INSTANTIATE_TEST_SUITE_P(
    EveryPhase, WidthTest,
    testing::Values(WidthCase{"Opening", {}, "opening", false},
                    WidthCase{"WakingUp", {P::kWakingUp}, "waking up", false},
                    WidthCase{"LoaderMode", {P::kEnteringLoaderMode}, "loader mode", true},
                    WidthCase{"VersionCheck", {P::kCheckingVersions}, "version check", true},
                    WidthCase{"Sending", {P::kSendingImages}, "sending images", true},
                    WidthCase{"Verifying", {P::kVerifying}, "verifying", true},
                    WidthCase{"Leaving", {P::kLeavingLoaderMode}, "leaving loader", true}),
    [](const testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

// What a printer sent is shown escaped: it cannot move the cursor, retitle
// the terminal or hide a line.
TEST(TerminalProgress, ASerialsControlBytesAreEscaped) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PrinterStarted(1, "QJ\x1b]0;owned\x07\x1b[2K");
  const std::string frame = progress.TakeFrame(0, 80);
  EXPECT_EQ(frame, Line("#1 QJ\\x1B]0;owned\\x07\\x1B[2K  opening          0% [----------]  0:39 left") + kBelow);
  progress.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  EXPECT_THAT(progress.TakeFrame(100, 80), HasSubstr("#1 QJ\\x1B]0;owned\\x07\\x1B[2K  updated\n"));
}

TEST(TerminalProgress, TheRunsOwnStepsShowWhenNoPrinterIsLive) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.FindingPrinters();
  EXPECT_EQ(progress.TakeFrame(0, 80), Line("finding the printers...") + kBelow);
  progress.PrinterStarted(1, "A");
  EXPECT_EQ(progress.TakeFrame(100, 80), "\x1b[1A" + Line("#1 A  opening          0% [----------]  0:39 left") + kBelow);
  progress.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  progress.FinalWait(10000);
  EXPECT_EQ(progress.TakeFrame(200, 80), "\x1b[1A" + Line("#1 A  updated") + Line("final wait of 10 s (ResetTimer)") +
                                             kBelow);
}

// A line from elsewhere (a USB diagnostic) goes above the live lines, which
// are drawn again below it; what it carries is escaped.
TEST(TerminalProgress, ANoteStaysAboveTheLiveLines) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PrinterStarted(1, "A");
  EXPECT_FALSE(progress.TakeFrame(0, 80).empty());
  progress.Note("dlqj417: usb:1-1: write PIPE01: LIBUSB_ERROR_TIMEOUT\x1b[2J");
  EXPECT_EQ(progress.TakeFrame(100, 80), "\x1b[1A" + Line("dlqj417: usb:1-1: write PIPE01: LIBUSB_ERROR_TIMEOUT\\x1B[2J") +
                                             Line("#1 A  opening          0% [----------]  0:39 left") + kBelow);
}

// A terminal that takes nothing while diagnostics keep coming: the lines
// waiting for it stay bounded, and the count of those dropped is said in
// their place.
TEST(TerminalProgress, NotesWaitingForAStuckTerminalStayBounded) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  const std::string line(1023, 'x');
  const std::size_t fit = TerminalProgress::kNoteBytes / line.size();
  for (std::size_t n = 0; n < fit + 10; ++n) progress.Note(line);
  const std::string frame = progress.TakeFrame(0, 80);
  std::size_t kept = 0;
  for (std::size_t at = frame.find(line); at != std::string::npos; at = frame.find(line, at + 1)) ++kept;
  EXPECT_EQ(kept, fit);
  EXPECT_THAT(frame, HasSubstr(Line("dlqj417: 10 diagnostic lines dropped: standard error did not keep up")));
  progress.Note("after");
  EXPECT_EQ(progress.TakeFrame(100, 80), Line("after") + kBelow) << "room again once written";
}

TEST(TerminalProgress, TheFinalFrameClearsTheLiveLinesAndCloses) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PrinterStarted(1, "A");
  progress.PhaseChanged(1, PrinterPhase::kSendingImages);
  EXPECT_FALSE(progress.TakeFrame(0, 80).empty());
  progress.PrinterEnded(1, PrinterOutcome::kFailed, PrinterPhase::kSendingImages);  // not drawn yet
  EXPECT_EQ(progress.FinalFrame("closing", false, 80),
            "\x1b[1A" + Line("#1 A  FAILED while sending the images") + Line("closing") + kBelow);
  EXPECT_EQ(progress.TakeFrame(1000, 80), "") << "nothing after the end";
}

TEST(TerminalProgress, AnEmptyClosingLineIsLeftOut) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  EXPECT_EQ(progress.FinalFrame("", true, 80), kBelow);
}

// ---------------------------------------------------------------- pacing

TEST(TerminalProgress, FramesAreAtLeastOneTenthOfASecondApart) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PrinterStarted(1, "A");
  EXPECT_FALSE(progress.TakeFrame(1000, 80).empty());
  progress.ProgressChanged(1, Transfer(1, "1%"));
  EXPECT_EQ(progress.TakeFrame(1050, 80), "") << "a change waits";
  EXPECT_EQ(progress.TakeFrame(1099, 80), "");
  EXPECT_THAT(progress.TakeFrame(1100, 80), HasSubstr("Upgrade: Loading DATA2(T)..."))
      << "and is drawn once the time has come";
  EXPECT_EQ(progress.TakeFrame(1500, 80), "") << "no change, no frame";
}

// However often the dialogs change, a terminal gets at most ten frames a
// second; none is lost, the last state is drawn.
TEST(TerminalProgress, ChangesEveryMillisecondGiveTenFramesASecond) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PrinterStarted(1, "A");
  int frames = 0;
  std::string last;
  for (std::uint32_t now = 0; now < 1000; ++now) {
    progress.ProgressChanged(1, Transfer(static_cast<int>(now / 10), "", "step " + std::to_string(now / 10)));
    const std::string frame = progress.TakeFrame(now, 80);
    if (!frame.empty()) {
      ++frames;
      last = frame;
    }
  }
  EXPECT_EQ(frames, 10);
  EXPECT_THAT(last, HasSubstr("step 90"));
  EXPECT_THAT(progress.TakeFrame(1000, 80), HasSubstr("step 99"));
}

TEST(TerminalProgress, PacingHoldsAcrossTheTickCountersWrap) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PrinterStarted(1, "A");
  EXPECT_FALSE(progress.TakeFrame(0xFFFFFFF0u, 80).empty());
  progress.PhaseChanged(1, PrinterPhase::kWakingUp);
  EXPECT_EQ(progress.TakeFrame(0x00000010u, 80), "") << "32 ms later";
  EXPECT_FALSE(progress.TakeFrame(0x00000054u, 80).empty()) << "100 ms later";
}

TEST(TerminalProgress, AViewThatDidNotChangeIsNoChange) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PrinterStarted(1, "A");
  progress.ProgressChanged(1, Transfer(5, "5%"));
  EXPECT_FALSE(progress.TakeFrame(0, 80).empty());
  progress.ProgressChanged(1, Transfer(5, "5%"));
  EXPECT_EQ(progress.TakeFrame(500, 80), "");
}

TEST(TerminalProgress, NewsOfAPrinterThatIsNotLiveIsIgnored) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PhaseChanged(7, PrinterPhase::kWakingUp);
  progress.ProgressChanged(7, Transfer(5, "5%"));
  progress.ProgressClosed(7);
  progress.PrinterEnded(7, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  EXPECT_EQ(progress.TakeFrame(0, 80), "");
}

// ----------------------------------------------------------------- styles

TEST(TerminalProgress, ColourMarksTheLinesThatStay) {
  TerminalProgress progress(TerminalStyle{true, true, "UTF-8"}, Timings(), AtZero);
  progress.PrinterStarted(1, "A");
  progress.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  progress.PrinterStarted(2, "B");
  progress.PrinterEnded(2, PrinterOutcome::kFailed, PrinterPhase::kOpening);
  EXPECT_EQ(progress.TakeFrame(0, 80), Line("\x1b[32m#1 A  updated\x1b[0m") +
                                           Line("\x1b[1;31m#2 B  FAILED: could not be opened\x1b[0m") + kBelow);
  EXPECT_EQ(progress.FinalFrame("done", true, 80), Line("\x1b[32mdone\x1b[0m") + kBelow);
}

// A terminal that cannot move its cursor gets the lines that stay, plain,
// and nothing else.
TEST(TerminalProgress, ADumbTerminalGetsOnlyTheLinesThatStay) {
  TerminalProgress progress(TerminalStyle{false, false, "UTF-8"}, Timings(), AtZero);
  progress.FindingPrinters();
  progress.PrinterStarted(1, "A");
  progress.PhaseChanged(1, PrinterPhase::kSendingImages);
  progress.ProgressChanged(1, Transfer(42, "42%"));
  EXPECT_EQ(progress.TakeFrame(0, 80), "");
  progress.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  EXPECT_EQ(progress.TakeFrame(10, 80), "#1 A  updated\n");
  progress.PrinterStarted(2, "B");
  progress.PrinterEnded(2, PrinterOutcome::kFailed, PrinterPhase::kOpening);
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

namespace qj {
namespace {

// ------------------------------------------------------------ the bench mode

// The tally line counts the outcomes and says whether printers are in
// progress; an ended printer keeps its line among the live ones until it
// leaves the bus, then it stays above them.
TEST(TerminalProgressTally, CountsTheOutcomesAndKeepsAnEndedPrinterUntilItLeaves) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.ShowTally();
  progress.FindingPrinters();
  EXPECT_EQ(progress.TakeFrame(0, 120),
            Line("updated 0 \u00b7 already newest 0 \u00b7 failed 0 \u00b7 waiting for printers") + kBelow);

  progress.PrinterAppeared(1, "usb:1-1");
  progress.PrinterStarted(1, "QJ417-0001");
  progress.PrinterAppeared(2, "usb:1-2");
  progress.PrinterStarted(2, "QJ417-0002");
  EXPECT_EQ(progress.TallyLine(), "updated 0 \u00b7 already newest 0 \u00b7 failed 0 \u00b7 2 in progress");
  progress.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  progress.PrinterEnded(2, PrinterOutcome::kFailed, PrinterPhase::kVerifying);
  // The per-printer reset wait is no wait of the whole run.
  progress.FinalWait(10000);
  const std::string ended = progress.TakeFrame(1000, 120);
  EXPECT_THAT(ended, HasSubstr(Line("#1 QJ417-0001  updated")));
  EXPECT_THAT(ended, HasSubstr("#2 QJ417-0002  FAILED while verifying the images"));
  EXPECT_THAT(ended, HasSubstr(Line("updated 1 \u00b7 already newest 0 \u00b7 failed 1 \u00b7 waiting for printers")));
  EXPECT_THAT(ended, testing::Not(HasSubstr("final wait")));

  progress.PrinterLeft(1);
  progress.PrinterAppeared(3, "usb:1-1");
  progress.PrinterStarted(3, "QJ417-0001");
  progress.PrinterEnded(3, PrinterOutcome::kAlreadyNewest, PrinterPhase::kCheckingVersions);
  const std::string later = progress.TakeFrame(2000, 120);
  // The first printer's line moved above the live lines: written once more,
  // before the second's, which is still live.
  EXPECT_LT(later.find("#1 QJ417-0001  updated"), later.find("#2 QJ417-0002  FAILED while verifying the images"));
  EXPECT_THAT(later, HasSubstr("#3 QJ417-0001  already held the carried data"));
  EXPECT_EQ(progress.TallyLine(), "updated 1 \u00b7 already newest 1 \u00b7 failed 1 \u00b7 waiting for printers");

  // At the end the ended printers' lines and the tally stay.
  const std::string last = progress.FinalFrame("dlqj417: stopped", false, 120);
  EXPECT_THAT(last, HasSubstr("#3 QJ417-0001"));
  EXPECT_THAT(last, HasSubstr("updated 1 \u00b7 already newest 1 \u00b7 failed 1"));
}

TEST(TerminalProgressTally, ATerminalOfAnotherCodesetGetsPlainDashes) {
  TerminalProgress progress(TerminalStyle{true, false, "EUC-JP"}, Timings(), AtZero);
  progress.ShowTally();
  EXPECT_EQ(progress.TallyLine(), "updated 0 - already newest 0 - failed 0 - waiting for printers");
}

// Without the bench mode, an ended printer's line stays above the live ones
// at once, as before.
TEST(TerminalProgressTally, WithoutTheBenchModeNoTallyIsShown) {
  TerminalProgress progress(Plain(), Timings(), AtZero);
  progress.PrinterStarted(1, "QJ417-0001");
  progress.PrinterEnded(1, PrinterOutcome::kUpdated, PrinterPhase::kLeavingLoaderMode);
  progress.FinalWait(10000);
  const std::string frame = progress.TakeFrame(0, 120);
  EXPECT_THAT(frame, testing::Not(HasSubstr("waiting for printers")));
  EXPECT_THAT(frame, HasSubstr("final wait of 10 s"));
}

}  // namespace
}  // namespace qj
