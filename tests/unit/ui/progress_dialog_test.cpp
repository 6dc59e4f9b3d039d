/*
 * Drives a progress dialog on a virtual clock and checks the window text, the bar position and the
 * reports to an observer after each call. The shared fixture opens a dialog owned by the main
 * window, and the tests then set positions, statuses or a time base and read the controls back.
 * Opening disables the main window and destroying the dialog enables it again, so several tests
 * end the dialog early to look at the owner. The last tests pass a watch, an observer with a
 * printer number, and compare what was recorded with what the window holds.
 */
#include "tests/support/case_names.h"
#include "ui/progress_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diag/log_file.h"
#include "res/dialog_templates.h"
#include "res/message_ids.h"
#include "res/string_table.h"
#include "tests/support/expected_log.h"
#include "tests/support/log_reading.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_fixture.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/window_test_access.h"

namespace qj {
namespace {

class ProgressDialogTest : public test::UiFixture {
 protected:
  // Opens with a null parent, yet the owner becomes the fixture's main window. A failed open is
  // recorded with EXPECT because ASSERT cannot be used in a function that returns a value.
  // SetRange counts as a change of the window, so a watched dialog has already made two reports
  // when this returns.
  std::unique_ptr<ProgressDialog> OpenDialog(unsigned int caption = kStrCaptionUpgrade, PrinterWatch watch = {}) {
    auto dialog = std::make_unique<ProgressDialog>(clock_, caption, watch);
    EXPECT_TRUE(dialog->Open(nullptr));
    dialog->SetRange(0, 100);
    return dialog;
  }
  // Asks the bar control itself, so a position that the dialog accepted but never passed on to the
  // window would show up here.
  static int Bar(const ProgressDialog& d) {
    return static_cast<int>(d.QueryDlgItem(kIdcProgressBar, Msg::ProgressGetPos));
  }
  static std::string Percent(const ProgressDialog& d) { return d.GetDlgItemText(kIdcProgressPercent); }

  // Starts away from zero so that elapsed time has to be taken from the start tick. In the halfway
  // test below, counting from tick 0 would give 30100 of 50200 ms, which is 59% and not 50%.
  VirtualClock clock_{5000};
};

// No window exists yet: the owner is untouched until Open. The default range of 0 to 100 matters
// to tests that open a dialog without calling SetRange, and a duration of 0 means that there is no
// time base.
TEST_F(ProgressDialogTest, ConstructionSetsTheDocumentedDefaults) {
  ProgressDialog dialog(clock_, kStrCaptionInitializing);
  EXPECT_EQ(dialog.captionId(), kStrCaptionInitializing);
  EXPECT_EQ(dialog.lower(), 0);
  EXPECT_EQ(dialog.upper(), 100);
  EXPECT_EQ(dialog.step(), 10);
  EXPECT_FALSE(dialog.ownerDisabled());
  EXPECT_EQ(dialog.startTick(), 0u);
  EXPECT_EQ(dialog.durationMs(), 0u);
  EXPECT_FALSE(dialog.Exists());
}

TEST_F(ProgressDialogTest, OpenCreatesAHiddenDialogWithItsCaptionAndDisablesTheMainWindow) {
  auto dialog = OpenDialog(kStrCaptionVersionCheck);
  EXPECT_TRUE(dialog->Exists());
  EXPECT_FALSE(dialog->IsWindowVisible());
  EXPECT_EQ(dialog->GetWindowText(), "Version Check...");
  EXPECT_EQ(dialog->owner(), main_.handle());
  EXPECT_FALSE(main_.IsWindowEnabled());
  EXPECT_TRUE(dialog->ownerDisabled());
  EXPECT_EQ(Percent(*dialog), " 0 %");  // the template's text until the first position
  EXPECT_EQ(dialog->QueryDlgItem(kIdcProgressBar, Msg::ProgressGetStep), 10);
  dialog.reset();
  EXPECT_TRUE(main_.IsWindowEnabled());
}

// The dialog undoes only a disabling of its own. It found the owner disabled, so ownerDisabled
// stays false and destroying the dialog must not enable a window that someone else disabled.
TEST_F(ProgressDialogTest, AnAlreadyDisabledMainWindowStaysDisabled) {
  main_.EnableWindow(false);
  auto dialog = OpenDialog();
  EXPECT_FALSE(dialog->ownerDisabled());
  dialog.reset();
  EXPECT_FALSE(main_.IsWindowEnabled());
}

TEST_F(ProgressDialogTest, UnknownCaptionIdGivesAnEmptyCaption) {
  auto dialog = OpenDialog(4242);
  EXPECT_EQ(dialog->GetWindowText(), "");
}

// Callers may go on using a dialog that failed to open. Each later call has to cope without a
// window, SetPosition reports 0 as the former position, and the owner is enabled at once instead
// of at destruction.
TEST_F(ProgressDialogTest, FailedOpenReEnablesTheOwnerAndLeavesEveryOperationHarmless) {
  test::FailNextWindowCreations(1);
  auto dialog = std::make_unique<ProgressDialog>(clock_, kStrCaptionUpgrade);
  EXPECT_FALSE(dialog->Open(nullptr));
  EXPECT_TRUE(main_.IsWindowEnabled());
  EXPECT_FALSE(dialog->ownerDisabled());
  dialog->SetRange(0, 100);
  EXPECT_EQ(dialog->SetPosition(50), 0);
  dialog->SetTimeBase(clock_.TickCount(), 1000);
  clock_.Sleep(500);
  dialog->AdvanceByTime();
  dialog->SetStatus("text");
  EXPECT_EQ(dialog->upper(), 100);
  dialog.reset();
  EXPECT_TRUE(main_.IsWindowEnabled());
}

// SetPosition returns the position it replaces, hence 42 when moving to 100. The percent text is
// relative to the range: 150 in 0 to 200 gives 150 * 100 / 200 = 75.
TEST_F(ProgressDialogTest, PositionMovesTheBarAndThePercentText) {
  auto dialog = OpenDialog();
  EXPECT_EQ(dialog->SetPosition(0), 0);
  EXPECT_EQ(Percent(*dialog), "0%");
  EXPECT_EQ(dialog->SetPosition(42), 0);
  EXPECT_EQ(Bar(*dialog), 42);
  EXPECT_EQ(Percent(*dialog), "42%");
  EXPECT_EQ(dialog->SetPosition(100), 42);
  EXPECT_EQ(Percent(*dialog), "100%");
  dialog->SetRange(0, 200);
  dialog->SetPosition(150);
  EXPECT_EQ(Percent(*dialog), "75%");
}

struct PercentCase {
  int position;
  int lower;
  int upper;
  const char* text;
};

void PrintTo(const PercentCase& c, std::ostream* os) { *os << c.position << " in " << c.lower << " to " << c.upper; }

class PercentTextTest : public testing::TestWithParam<PercentCase> {};

// The percentage is the distance from the lower end, times 100, divided by the width of the range.
// Exactly 100 is kept, while values beyond it show the remainder, so 150 gives 50% and 200 gives
// 0%. The remainder keeps its sign, as -5 shows. An empty range gives 0% instead of dividing by
// zero, and a reversed one works: 5 in 10 to 0 is -500 / -10 = 50.
TEST_P(PercentTextTest, FollowsTheWrapRule) {
  const PercentCase& c = GetParam();
  EXPECT_EQ(ProgressDialog::PercentText(c.position, c.lower, c.upper), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PercentTextTest,
    testing::Values(PercentCase{0, 0, 100, "0%"}, PercentCase{99, 0, 100, "99%"},
                    PercentCase{100, 0, 100, "100%"}, PercentCase{150, 0, 100, "50%"},
                    PercentCase{200, 0, 100, "0%"}, PercentCase{-5, 0, 100, "-5%"},
                    PercentCase{-100, 0, 100, "0%"}, PercentCase{150, 0, 200, "75%"},
                    PercentCase{15, 10, 20, "50%"}, PercentCase{7, 10, 10, "0%"},
                    PercentCase{0, 0, 0, "0%"}, PercentCase{5, 10, 0, "50%"},
                    // Out-of-range inputs wrap in 32 bits instead of trapping.
                    PercentCase{2147483647, 0, 100, "-1%"},
                    PercentCase{-2147483647 - 1, 0, -1, "0%"}),
    qj::test::NumberAndPrint());

TEST_F(ProgressDialogTest, SamePercentTextIsNotSetAgain) {
  auto dialog = OpenDialog();
  dialog->SetPosition(30);
  // Taken after the first position, so that only the calls below count. 130 is a new position but
  // wraps to the same 30% text, which must not be written to the control a second time.
  const int sets = test::DlgItemTextSets(*dialog, kIdcProgressPercent);
  dialog->SetPosition(30);
  dialog->SetPosition(130);  // 30% again
  EXPECT_EQ(test::DlgItemTextSets(*dialog, kIdcProgressPercent), sets);
  dialog->SetPosition(31);
  EXPECT_EQ(test::DlgItemTextSets(*dialog, kIdcProgressPercent), sets + 1);
}

TEST_F(ProgressDialogTest, AdvanceByTimeWithoutDurationDoesNothing) {
  auto dialog = OpenDialog();
  dialog->SetPosition(7);
  clock_.Sleep(1000);
  dialog->AdvanceByTime();
  EXPECT_EQ(Bar(*dialog), 7);
}

// At 990 of 1000 ms the bar stands at 99. At 1000 ms the plain quotient would be 100, but time
// alone holds at 99, however late it gets; the end has to be set through SetPosition.
TEST_F(ProgressDialogTest, AdvanceByTimeFollowsElapsedTimeButNeverReaches100) {
  auto dialog = OpenDialog();
  dialog->SetPosition(0);
  dialog->SetTimeBase(clock_.TickCount(), 1000);
  clock_.Sleep(990);
  dialog->AdvanceByTime();
  EXPECT_EQ(Bar(*dialog), 99);
  clock_.Sleep(10);
  dialog->AdvanceByTime();
  EXPECT_EQ(Bar(*dialog), 99);
  clock_.Sleep(5000);
  dialog->AdvanceByTime();
  EXPECT_EQ(Bar(*dialog), 99);
}

TEST_F(ProgressDialogTest, TransferTimeBaseReachesHalfwayAtHalfTheDuration) {
  auto dialog = OpenDialog();
  dialog->SetTimeBase(clock_.TickCount(), 50200);
  clock_.Sleep(25100);
  dialog->AdvanceByTime();
  EXPECT_EQ(Bar(*dialog), 50);
  EXPECT_EQ(Percent(*dialog), "50%");
}

TEST_F(ProgressDialogTest, TimeBaseAcrossTheTickCounterWrap) {
  // The counter starts 101 ticks before it wraps, so after 500 ms it reads 399. Unsigned
  // subtraction of the start tick still gives 500, half of the duration; a signed or widened
  // difference would not.
  VirtualClock nearWrap(0xFFFFFFFFu - 100);
  ProgressDialog dialog(nearWrap, kStrCaptionUpgrade);
  ASSERT_TRUE(dialog.Open(nullptr));
  dialog.SetTimeBase(nearWrap.TickCount(), 1000);
  nearWrap.Sleep(500);
  dialog.AdvanceByTime();
  EXPECT_EQ(Bar(dialog), 50);
}

TEST_F(ProgressDialogTest, StatusByIdIsShownAndLoggedAtTraceLevel) {
  test::TempDir dir;
  // The ini names the log file, so it has to be written and loaded before the status is set.
  test::WriteFile(dir / "DLQJ417.ini", "[Main]\nLogFilePath=" + (dir / "p.log") + "\n");
  LoadLogFilePath(dir / "dlqj417");
  auto dialog = OpenDialog();
  dialog->SetStatus(static_cast<unsigned int>(kMsgLoadingData2));
  // The window gets the text with its line breaks converted, while the log line is compared with
  // the unconverted text.
  EXPECT_EQ(dialog->GetDlgItemText(kIdcProgressStatus), test::text::WithLineFeeds(test::text::kLoading[1]));
  EXPECT_THAT(test::ReadLogLines(dir / "p.log"), testing::ElementsAre(test::TraceLine(test::text::kLoading[1])));
  dialog->SetStatus(std::string("plain"));
  EXPECT_EQ(dialog->GetDlgItemText(kIdcProgressStatus), "plain");
}

TEST_F(ProgressDialogTest, OkAndCancelWhileAPhaseRunsLeaveTheDialogOpen) {
  auto dialog = OpenDialog();
  // These messages are only queued here. The SetPosition below handles them, which the empty queue
  // confirms, and none of them may end or destroy the dialog while its phase is running.
  dialog->PostMessage(Msg::Command, kIdOk);
  dialog->PostMessage(Msg::Command, kIdCancel);
  dialog->PostMessage(Msg::KeyDown, kKeyEscape);
  dialog->PostMessage(Msg::Close);
  dialog->SetPosition(10);
  EXPECT_EQ(test::QueuedMessageCount(), 0u);
  EXPECT_TRUE(dialog->Exists());
  EXPECT_FALSE(dialog->IsEnded());
  EXPECT_EQ(dialog->SetPosition(20), 10);
}

// SetPosition also dispatches messages posted to other windows, in their order, so the main window
// keeps responding during a long phase that does nothing but update the position.
TEST_F(ProgressDialogTest, PositionUpdatesHandleOtherWindowsMessages) {
  auto dialog = OpenDialog();
  main_.PostMessage(Msg::User, 5);
  main_.PostMessage(Msg::User, 6);
  dialog->SetPosition(1);
  EXPECT_EQ(main_.userMessages, (std::vector<std::uintptr_t>{5, 6}));
}

TEST_F(ProgressDialogTest, DestroyingTheWindowRestoresTheOwnerOnce) {
  auto dialog = OpenDialog();
  EXPECT_TRUE(dialog->DestroyWindow());
  EXPECT_TRUE(main_.IsWindowEnabled());
  // Disabled by hand after the dialog has given the owner back, so that a second restore from the
  // destructor would be visible.
  main_.EnableWindow(false);
  dialog.reset();  // no window any more: the owner is left alone
  EXPECT_FALSE(main_.IsWindowEnabled());
}

// ------------------------------------------------------------ observers

// Records what a progress dialog tells the observer of its printer.
class RecordingObserver final : public RunObserver {
 public:
  // Stores a copy of the view, so earlier entries keep the state of their moment while the dialog
  // moves on. There is no lock: a test that reports from another thread has to join it before
  // reading.
  void ProgressChanged(int printer, const ProgressView& view) override { changes.push_back({printer, view}); }
  void ProgressClosed(int printer) override { closed.push_back(printer); }
  void MessageLogged(int printer, std::uint32_t id, char level) override {
    messages.push_back({printer, id, level});
  }

  struct Message {
    int printer;
    std::uint32_t id;
    char level;
    friend bool operator==(const Message&, const Message&) = default;
  };
  std::vector<std::pair<int, ProgressView>> changes;
  std::vector<int> closed;
  std::vector<Message> messages;
};

// The range is fixed at 0 to 100, so it fits only dialogs with that range.
ProgressView View(std::string caption, std::string status, std::string percent, int position) {
  return ProgressView{std::move(caption), std::move(status), std::move(percent), 0, 100, position};
}

// Every change of the window reaches the observer as the window now holds
// it: what a display draws is what the dialog holds, nothing it works out.
TEST_F(ProgressDialogTest, TellsItsPrinterWhatItsWindowHoldsAfterEveryChange) {
  RecordingObserver observer;
  const std::string loading = "Loading DATA2(T)...";
  {
    // The inner scope destroys the dialog before the checks, which is what produces the single
    // closed report.
    auto dialog = OpenDialog(kStrCaptionUpgrade, PrinterWatch{&observer, 2});
    dialog->SetPosition(0);
    dialog->SetStatus(loading);
    // Setting the time base changes nothing in the window, so it has no entry in the expected
    // list. The 420 ms that follow out of 1000 give the 42% entry.
    dialog->SetTimeBase(clock_.TickCount(), 1000);
    clock_.Sleep(420);
    dialog->AdvanceByTime();
    dialog->SetPosition(150);  // the bar stops at its end; the text wraps
  }

  const std::vector<std::pair<int, ProgressView>> expected = {
      {2, View("Upgrade", "", " 0 %", 0)},   // opened
      {2, View("Upgrade", "", " 0 %", 0)},   // range
      {2, View("Upgrade", "", "0%", 0)},
      {2, View("Upgrade", loading, "0%", 0)},
      {2, View("Upgrade", loading, "42%", 42)},
      {2, View("Upgrade", loading, "50%", 100)},
  };
  EXPECT_EQ(observer.changes, expected);
  EXPECT_EQ(observer.closed, std::vector<int>{2});
  // Each view handed on is what the window shows.
  auto dialog = OpenDialog(kStrCaptionUpgrade, PrinterWatch{&observer, 2});
  dialog->SetStatus(loading);
  dialog->SetPosition(37);
  // The range query returns the lower end for 1 and the upper end for 0, which matches the member
  // order of ProgressView.
  const ProgressView shown{dialog->GetWindowText(), dialog->GetDlgItemText(kIdcProgressStatus), Percent(*dialog),
                           static_cast<int>(dialog->QueryDlgItem(kIdcProgressBar, Msg::ProgressGetRange, 1)),
                           static_cast<int>(dialog->QueryDlgItem(kIdcProgressBar, Msg::ProgressGetRange, 0)),
                           Bar(*dialog)};
  EXPECT_EQ(shown, View("Upgrade", loading, "37%", 37));
  EXPECT_EQ(dialog->View(), shown);
  EXPECT_EQ(observer.changes.back().second, shown);
}

// A status loaded by its id is a trace line of the dialog's printer.
TEST_F(ProgressDialogTest, AStatusByIdIsAMessageOfItsPrinter) {
  RecordingObserver observer;
  auto dialog = OpenDialog(kStrCaptionUpgrade, PrinterWatch{&observer, 3});
  dialog->SetStatus(static_cast<unsigned int>(kMsgLoadingData2));
  const std::vector<RecordingObserver::Message> expected = {{3, kMsgLoadingData2, 'T'}};
  EXPECT_EQ(observer.messages, expected);
  EXPECT_EQ(dialog->View().status, LoadString(kMsgLoadingData2));
  EXPECT_EQ(dialog->GetDlgItemText(kIdcProgressStatus), LoadString(kMsgLoadingData2));
}

TEST_F(ProgressDialogTest, WithoutAWatchNobodyIsTold) {
  RecordingObserver observer;
  {
    // Opened and closed first to show that a watch ends with its dialog and is not picked up by
    // the next one. Its own reports are cleared below; it sets no status, so messages needs no
    // clearing.
    auto watched = OpenDialog(kStrCaptionUpgrade, PrinterWatch{&observer, 1});
  }
  observer.changes.clear();
  observer.closed.clear();
  auto dialog = OpenDialog();
  dialog->SetPosition(10);
  dialog->SetStatus(static_cast<unsigned int>(kMsgLoadingData1));
  dialog.reset();
  EXPECT_TRUE(observer.changes.empty());
  EXPECT_TRUE(observer.closed.empty());
  EXPECT_TRUE(observer.messages.empty());
}

// A dialog whose window could not be created holds nothing to show.
TEST_F(ProgressDialogTest, ADialogWithoutAWindowTellsNothing) {
  RecordingObserver observer;
  test::FailNextWindowCreations(1);
  ProgressDialog dialog(clock_, kStrCaptionUpgrade, PrinterWatch{&observer, 1});
  EXPECT_FALSE(dialog.Open(nullptr));
  dialog.SetPosition(10);
  dialog.SetStatus(std::string("text"));
  EXPECT_TRUE(observer.changes.empty());
  EXPECT_TRUE(observer.closed.empty());
  EXPECT_EQ(dialog.View(), ProgressView{});
}

// A dialog reports to the printer it was made for, whichever thread runs
// it: two printers' dialogs on two threads (a run that updates printers side
// by side) each tell only their own printer.
TEST_F(ProgressDialogTest, EachDialogTellsTheWatchItWasMadeWith) {
  RecordingObserver first;
  RecordingObserver second;
  auto dialog = OpenDialog(kStrCaptionUpgrade, PrinterWatch{&first, 1});
  // The first dialog is still open while the second one lives and dies on its own thread, so a
  // watch shared between dialogs would mix up the reports. The join also makes it sound to read
  // the second observer here.
  std::thread([&] {
    ProgressDialog other(clock_, kStrCaptionVersionCheck, PrinterWatch{&second, 2});
    other.Open(nullptr);
    other.SetPosition(30);
  }).join();
  dialog->SetPosition(20);
  dialog.reset();

  // Only its own dialog's views, under its number, ending where it was left.
  const auto toldOnly = [](const RecordingObserver& observer, int number, const std::string& caption, int last) {
    // Calling back() on an empty list would be undefined. ASSERT leaves only the lambda, so the
    // other observer is still checked.
    ASSERT_FALSE(observer.changes.empty());
    for (const auto& [printer, view] : observer.changes) {
      EXPECT_EQ(printer, number);
      EXPECT_EQ(view.caption, caption);
    }
    EXPECT_EQ(observer.changes.back().second.position, last);
    EXPECT_EQ(observer.closed, std::vector<int>{number});
  };
  toldOnly(first, 1, "Upgrade", 20);
  toldOnly(second, 2, "Version Check...", 30);
}

}  // namespace
}  // namespace qj
