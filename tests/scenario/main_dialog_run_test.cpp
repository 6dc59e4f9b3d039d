// The hidden main dialog while a whole run goes on: the window messages that
// the progress dialogs let through mid-run can neither show it nor start a
// second run, and its "Download" button stays disabled from the first
// command to the last.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "res/dialog_templates.h"
#include "tests/scenario/scenario_support.h"
#include "tests/support/window_test_access.h"

namespace qj {
namespace {

using testing::Each;
using testing::ElementsAreArray;
using testing::SizeIs;
using namespace test;

class MainDialogDuringARunTest : public ScenarioFixture {
 protected:
  void TearDown() override { DrainMessages(); }

  // The log, waits and commands of one whole successful run with one printer.
  void ExpectOneWholeRun(const qjemu::PrinterModel& printer, const AreaTexts& before) {
    const auto log = OneSuccessfulRunLog(before);
    EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
    EXPECT_EQ(clock_.Elapsed(), kOnePrinterRunWaitsMs);
    EXPECT_THAT(CommandNames(printer), ElementsAreArray(ExpectedCommands().DiscoveredAndUpdated().names));
    EXPECT_EQ(AreasOf(printer), Carried());
    EXPECT_EQ(QueuedMessageCount(), 0u);
  }
};

struct ShowState {
  std::string request;
  bool visible;
};

TEST_F(MainDialogDuringARunTest, RequestsToShowItMidRunLeaveItHiddenWhileMovesAndHidesGoThrough) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  const AreaTexts before = AreasOf(printer);
  WindowProbe probe;
  std::vector<ShowState> states;
  bool enabledMidRun = true;
  qjemu::Mode modeMidRun = qjemu::Mode::kNormal;
  WindowPos position;
  std::uint32_t flagsAfterHandler = 0;

  // Posted while the printer switches into loader mode; the settle wait's
  // progress dialog handles them.
  AfterCommand(printer, "enter loader mode", 1, [&] {
    Window* main = MainWindow();
    ASSERT_NE(main, nullptr);
    main->PostMessage(Msg::SysCommand, kScRestore);
    main->PostMessage(Msg::SysCommand, kScMaximize);
    probe.PostAction([&, main] {
      states.push_back({"system restore and maximize", main->IsWindowVisible()});
      enabledMidRun = main->IsWindowEnabled();
      modeMidRun = printer.mode();
      main->ShowWindow(ShowCommand::Show);
      states.push_back({"show", main->IsWindowVisible()});
      main->ShowWindow(ShowCommand::ShowNormal);
      states.push_back({"show normal", main->IsWindowVisible()});
      main->ShowWindow(ShowCommand::Restore);
      states.push_back({"restore", main->IsWindowVisible()});
      main->SetWindowPos(7, 9, 300, 200, kSwpShowWindow);
      states.push_back({"move with the show flag", main->IsWindowVisible()});
      position = main->Position();
      main->ShowWindow(ShowCommand::Hide);
      states.push_back({"hide", main->IsWindowVisible()});
      WindowPos change{0, 0, 0, 0, kSwpNoMove | kSwpNoSize | kSwpShowWindow | kSwpHideWindow};
      main->SendMessage(Msg::WindowPosChanging, 0, reinterpret_cast<std::intptr_t>(&change));
      flagsAfterHandler = change.flags;
    });
  });

  EXPECT_EQ(RunProgram(), 0);

  ASSERT_EQ(probe.handled(), 1);
  ASSERT_THAT(states, SizeIs(6));
  for (const ShowState& s : states) EXPECT_FALSE(s.visible) << s.request;
  // Handled in the middle of the run, while the progress dialog held the
  // main dialog disabled.
  EXPECT_EQ(modeMidRun, qjemu::Mode::kLoader);
  EXPECT_FALSE(enabledMidRun);
  EXPECT_EQ(position.x, 7);
  EXPECT_EQ(position.y, 9);
  EXPECT_EQ(position.cx, 300);
  EXPECT_EQ(position.cy, 200);
  // Only the request to show is taken out; a hide goes through.
  EXPECT_EQ(flagsAfterHandler, kSwpNoMove | kSwpNoSize | kSwpHideWindow);
  ExpectOneWholeRun(printer, before);
}

TEST_F(MainDialogDuringARunTest, TheDownloadButtonIsDisabledThroughoutAndAClickStartsNoSecondRun) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  const AreaTexts before = AreasOf(printer);
  WindowProbe probe;
  std::vector<bool> buttonEnabled;
  int visibleWindowsSeen = 0;
  bool clickHandled = false;
  bool lookedDuringTheTransfer = false;
  printer.SetCommandObserver([&](const qjemu::ReceivedCommand& command) {
    Window* main = MainWindow();
    ASSERT_NE(main, nullptr);
    buttonEnabled.push_back(main->IsDlgItemEnabled(kIdcDownload));
    for (const Window* window : WindowsOfThisThread()) visibleWindowsSeen += window->IsWindowVisible() ? 1 : 0;
    if (command.Describe() == "version request" && !clickHandled) {
      // The click of the button, then a look behind it: when the look runs,
      // the click has been handled.
      main->PostMessage(Msg::Command, static_cast<std::uintptr_t>(kIdcDownload));
      probe.PostAction([&] { clickHandled = true; });
    }
    if (command.Describe() == "prepare image 'p'") {
      // Handled by the transfer's progress updates, while its dialog is open.
      probe.PostAction([&] { lookedDuringTheTransfer = WindowProbe::FindByCaption("Upgrade") != nullptr; });
    }
  });

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_TRUE(clickHandled);
  EXPECT_TRUE(lookedDuringTheTransfer);
  EXPECT_THAT(buttonEnabled, SizeIs(ExpectedCommands().DiscoveredAndUpdated().names.size()));
  EXPECT_THAT(buttonEnabled, Each(false));
  EXPECT_EQ(visibleWindowsSeen, 0) << "no window of the run may ever be shown";
  // One run only: one discovery, one update, one reset wait.
  ExpectOneWholeRun(printer, before);
}

}  // namespace
}  // namespace qj
