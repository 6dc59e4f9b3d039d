#include "tests/support/case_names.h"
#include "update/update_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diag/log_file.h"
#include "emulator/emulated_usb_bus.h"
#include "res/dialog_templates.h"
#include "res/icons.h"
#include "tests/support/expected_commands.h"
#include "tests/scenario/window_probe.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/window_test_access.h"

namespace qj {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Each;
using testing::SizeIs;

// The main dialog created on its own, as the start-up creates it: its
// initialisation runs the update against the emulated bus and ends it, and
// its window stays behind to be looked at.
class UpdateDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    test::UseEnglishMessages();
    test::WriteFile(dir_ / "DLQJ417.ini", "[Main]\nLogFilePath=" + (dir_ / "DLQJ417.log") + "\n");
    LoadLogFilePath(environment_.modulePath);
  }
  void TearDown() override {
    test::DrainMessages();
    dialog_.reset();
    SetMainWindow(nullptr);
    test::FailNextWindowCreations(0);
  }

  // The pointer is stored and registered as the main window before the window is created, because
  // the update runs during that creation and the printer observers in these tests reach the form
  // through dialog_ meanwhile. Printers and observers therefore have to be in place before this
  // call.
  UpdateDialog& Create() {
    dialog_ = std::make_unique<UpdateDialog>(environment_, runStatus_);
    SetMainWindow(dialog_.get());
    EXPECT_TRUE(dialog_->Create(MainDialogTemplate(), nullptr));
    return *dialog_;
  }

  // Reads the file anew at each call, so a test can compare the log before and after a step. A
  // final newline gives no extra empty line, and an empty file gives an empty list.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadFile(dir_ / "DLQJ417.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Counts lines, not occurrences: a line holding the text twice adds one.
  int LinesContaining(const std::string& text) const {
    int n = 0;
    for (const std::string& line : LogTexts()) n += line.find(text) != std::string::npos;
    return n;
  }

  test::TempDir dir_;
  VirtualClock clock_{1000};
  qjemu::EmulatedUsbBus bus_{clock_};
  RunEnvironment environment_{clock_, bus_, dir_ / "dlqj417"};
  // Starts at a value that no test here expects, so a run that never wrote its status can't pass
  // for status 0 or 1.
  std::int32_t runStatus_ = 3;
  std::unique_ptr<UpdateDialog> dialog_;
};

// The bus is empty here, so the run ends early. The dialog has ended, yet its window still exists,
// and the tests below depend on that.
TEST_F(UpdateDialogTest, InitialisationRunsTheUpdateAndEndsTheDialogUnseen) {
  UpdateDialog& dialog = Create();
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_TRUE(dialog.Exists());
  EXPECT_FALSE(dialog.IsWindowVisible());
  EXPECT_EQ(runStatus_, 1);  // no printer: stopped in discovery
  EXPECT_EQ(LinesContaining(test::text::kCheckConnectedPrinters), 1);
}

// ------------------------------------------------------------- visibility

struct ShowCase {
  const char* name;
  // Takes the base Window, so that the same request can be made of the update dialog and of a
  // plain one.
  std::function<void(Window&)> request;
};

// GoogleTest finds this overload by the argument's type and prints the name in failure messages
// instead of the object's bytes.
void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }

class ShowRequestTest : public UpdateDialogTest, public testing::WithParamInterface<ShowCase> {};

TEST_P(ShowRequestTest, LeavesTheDialogInvisible) {
  UpdateDialog& dialog = Create();
  GetParam().request(dialog);
  EXPECT_TRUE(dialog.Exists());
  EXPECT_FALSE(dialog.IsWindowVisible());
}

// The counterpart of the test above: the same requests do show a plain dialog. Without it, a
// request that shows nothing at all would pass as suppressed.
TEST_P(ShowRequestTest, WouldShowAnOrdinaryDialog) {
  Create();
  Dialog ordinary;
  ASSERT_TRUE(ordinary.Create(AboutDialogTemplate(), nullptr));
  // Hidden first, so that visibility at the end can come from the request alone.
  ordinary.ShowWindow(ShowCommand::Hide);
  GetParam().request(ordinary);
  EXPECT_TRUE(ordinary.IsWindowVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ShowRequestTest,
    testing::Values(ShowCase{"Show", [](Window& d) { d.ShowWindow(ShowCommand::Show); }},
                    ShowCase{"ShowNormal", [](Window& d) { d.ShowWindow(ShowCommand::ShowNormal); }},
                    ShowCase{"Restore", [](Window& d) { d.ShowWindow(ShowCommand::Restore); }},
                    ShowCase{"MinimizeThenRestore",
                             [](Window& d) {
                               // Covers the way back from the minimised state, where restoring
                               // would normally bring the window into view.
                               d.ShowWindow(ShowCommand::Minimize);
                               d.ShowWindow(ShowCommand::Restore);
                             }},
                    ShowCase{"SystemRestore", [](Window& d) { d.SendMessage(Msg::SysCommand, kScRestore); }},
                    ShowCase{"SystemMaximize", [](Window& d) { d.SendMessage(Msg::SysCommand, kScMaximize); }},
                    ShowCase{"MoveWithTheShowFlag",
                             [](Window& d) { d.SetWindowPos(10, 20, 300, 200, kSwpShowWindow); }},
                    ShowCase{"PostedShowingMessages",
                             [](Window& d) {
                               d.PostMessage(Msg::SysCommand, kScRestore);
                               d.PostMessage(Msg::SysCommand, kScMaximize);
                               // Posted messages do nothing until they are dispatched, so the
                               // queue is pumped until PeekMessage finds no more.
                               Message m;
                               while (PeekMessage(m)) DispatchMessage(m);
                             }}),
    qj::test::NameMember());

// Suppressing the show must not swallow the rest of the request: position and size still change,
// and a hide still works.
TEST_F(UpdateDialogTest, MovesSizesAndHidesGoThroughWithoutTheShowFlag) {
  UpdateDialog& dialog = Create();
  EXPECT_TRUE(dialog.SetWindowPos(10, 20, 300, 200, kSwpShowWindow));
  EXPECT_EQ(dialog.Position().x, 10);
  EXPECT_EQ(dialog.Position().y, 20);
  EXPECT_EQ(dialog.Position().cx, 300);
  EXPECT_EQ(dialog.Position().cy, 200);
  // ShowWindow returns whether the window was visible before, so false also confirms that the
  // SetWindowPos above did not show it.
  EXPECT_FALSE(dialog.ShowWindow(ShowCommand::Hide));
  EXPECT_FALSE(dialog.IsWindowVisible());

  // The handler edits the structure in place through the pointer in the message. Of show, hide and
  // no-size it removes the show flag alone, leaving hide and no-size; the coordinates stay as they
  // were.
  WindowPos change{1, 2, 3, 4, kSwpShowWindow | kSwpHideWindow | kSwpNoSize};
  dialog.SendMessage(Msg::WindowPosChanging, 0, reinterpret_cast<std::intptr_t>(&change));
  EXPECT_EQ(change.flags, kSwpHideWindow | kSwpNoSize);
  EXPECT_EQ(change.x, 1);
  EXPECT_EQ(change.y, 2);
  EXPECT_EQ(change.cx, 3);
  EXPECT_EQ(change.cy, 4);
}

// ------------------------------------------------------------ system menu

TEST_F(UpdateDialogTest, TheAboutItemClosesTheSystemMenuAfterASeparator) {
  UpdateDialog& dialog = Create();
  const Menu* menu = dialog.GetSystemMenu();
  ASSERT_NE(menu, nullptr);
  const std::vector<MenuItem> items = menu->Items();
  // Fatal because the next line subtracts 2 from an unsigned size, which would wrap around for a
  // shorter menu.
  ASSERT_GE(items.size(), 2u);
  const MenuItem& separator = items[items.size() - 2];
  const MenuItem& about = items.back();
  EXPECT_TRUE(separator.separator);
  EXPECT_FALSE(about.separator);
  EXPECT_EQ(about.id, 16u);
  EXPECT_EQ(about.text, "&About...");
  // Added once, to the window's own items.
  int abouts = 0;
  for (const MenuItem& item : items) abouts += item.id == 16u;
  EXPECT_EQ(abouts, 1);
}

// The parameter is the raw command value as the message carries it, low bits included.
class AboutCommandTest : public UpdateDialogTest, public testing::WithParamInterface<std::uint32_t> {};

// The About box runs modally: while it is open the main dialog is disabled,
// and its OK ends it. A look posted behind the OK stays queued, which shows
// that the OK, not a queue run dry, ended the box.
TEST_P(AboutCommandTest, RunsTheAboutBoxModallyUntilItsOk) {
  UpdateDialog& dialog = Create();
  test::WindowProbe probe;
  WindowHandle about = 0;
  std::string caption;
  bool aboutVisible = false;
  bool mainEnabled = true;
  WindowHandle owner = 0;
  probe.PostAction([&] {
    Window* box = test::WindowProbe::FindByCaption("About");
    ASSERT_NE(box, nullptr);
    about = box->handle();
    caption = box->GetWindowText();
    aboutVisible = box->IsWindowVisible();
    owner = box->owner();
    mainEnabled = dialog.IsWindowEnabled();
    box->PostMessage(Msg::Command, static_cast<std::uintptr_t>(kIdOk));
    probe.PostAction([] {});
  });

  dialog.SendMessage(Msg::SysCommand, GetParam());

  EXPECT_EQ(probe.handled(), 1);
  EXPECT_EQ(caption, "About");
  // The headless loop shows the box at once; the system's loop shows it
  // the first time it finds the queue empty, which the look came before.
  if (ModalLoopEndsWhenIdle()) {
    EXPECT_TRUE(aboutVisible);
  }
  EXPECT_EQ(owner, dialog.handle());
  EXPECT_FALSE(mainEnabled);
  EXPECT_EQ(test::QueuedMessageCount(), 1u);
  EXPECT_NE(about, 0u);
  EXPECT_EQ(FromHandle(about), nullptr);
  EXPECT_TRUE(dialog.IsWindowEnabled());
  EXPECT_FALSE(dialog.IsWindowVisible());
}

// The four low bits of a system command are the system's own.
INSTANTIATE_TEST_SUITE_P(Ids, AboutCommandTest, testing::Values(0x10u, 0x13u, 0x1Fu));

struct SystemCommandCase {
  const char* name;
  // Sent in this order to one dialog; the expected state applies after the last of them.
  std::vector<std::uint32_t> commands;
  bool iconic;
};

void PrintTo(const SystemCommandCase& c, std::ostream* os) { *os << c.name; }

class OtherSystemCommandTest : public UpdateDialogTest, public testing::WithParamInterface<SystemCommandCase> {};

TEST_P(OtherSystemCommandTest, KeepsItsUsualEffectAndOpensNoAboutBox) {
  UpdateDialog& dialog = Create();
  const std::uint64_t windowsBefore = test::WindowsCreatedOnThisThread();
  for (std::uint32_t command : GetParam().commands) dialog.SendMessage(Msg::SysCommand, command);
  EXPECT_EQ(test::WindowsCreatedOnThisThread(), windowsBefore);
  EXPECT_EQ(dialog.IsIconic(), GetParam().iconic);
  EXPECT_FALSE(dialog.IsWindowVisible());
  EXPECT_TRUE(dialog.Exists());
}

// The last two ids lie on either side of the About item's range. With the low four bits cleared,
// 0x20 stays 0x20 and 0x0F becomes 0, while 0x10 to 0x1F all become 0x10.
INSTANTIATE_TEST_SUITE_P(Commands, OtherSystemCommandTest,
                         testing::Values(SystemCommandCase{"Minimize", {kScMinimize}, true},
                                         SystemCommandCase{"MinimizeThenRestore", {kScMinimize, kScRestore}, false},
                                         SystemCommandCase{"NextIdAfterTheAboutItem", {0x20u}, false},
                                         SystemCommandCase{"IdBelowTheAboutItem", {0x0Fu}, false}),
                         qj::test::NameMember());

// ---------------------------------------------------------------- painting

struct PaintCase {
  // The client size to set up, followed by the position where the icon must be drawn.
  int width;
  int height;
  int x;
  int y;
};

void PrintTo(const PaintCase& c, std::ostream* os) { *os << c.width << " by " << c.height; }

class MinimisedPaintTest : public UpdateDialogTest, public testing::WithParamInterface<PaintCase> {};

TEST_P(MinimisedPaintTest, DrawsTheIconCentredInTheClientArea) {
  const PaintCase& c = GetParam();
  UpdateDialog& dialog = Create();
  dialog.SetWindowPos(0, 0, c.width, c.height, kSwpNoMove);
  dialog.ShowWindow(ShowCommand::Minimize);
  ASSERT_TRUE(dialog.IsIconic());
  const Rect client = dialog.GetClientRect();
  if (client.Width() != c.width || client.Height() != c.height) {
    // The system gives a minimised window an empty client area, whatever
    // its size was: only the row of an empty area applies there.
    GTEST_SKIP() << "the system's minimised window has a client area of " << client.Width() << " by "
                 << client.Height();
  }
  const std::size_t before = test::PaintLog(dialog).size();

  dialog.SendMessage(Msg::Paint);

  ASSERT_EQ(test::PaintLog(dialog).size(), before + 2);
  const PaintRecord& erase = test::PaintLog(dialog)[before];
  const PaintRecord& draw = test::PaintLog(dialog)[before + 1];
  EXPECT_EQ(erase.kind, PaintRecord::Kind::EraseIconBackground);
  EXPECT_EQ(draw.kind, PaintRecord::Kind::DrawIcon);
  EXPECT_EQ(draw.x, c.x);
  EXPECT_EQ(draw.y, c.y);
  EXPECT_EQ(draw.icon, dialog.icon());
}

// (client - 32 + 1) / 2, truncated toward zero, also when the client area
// is smaller than the icon.
INSTANTIATE_TEST_SUITE_P(ClientSizes, MinimisedPaintTest,
                         testing::Values(PaintCase{387, 391, 178, 180}, PaintCase{100, 51, 34, 10},
                                         PaintCase{33, 32, 1, 0}, PaintCase{32, 31, 0, 0},
                                         PaintCase{20, 10, -5, -10}, PaintCase{0, 0, -15, -15}),
    qj::test::NumberAndPrint());

TEST_F(UpdateDialogTest, NotMinimisedTheDialogPaintsAsThePlatformDoes) {
  UpdateDialog& dialog = Create();
  const std::size_t before = test::PaintLog(dialog).size();
  dialog.SendMessage(Msg::Paint);
  ASSERT_EQ(test::PaintLog(dialog).size(), before + 1);
  EXPECT_EQ(test::PaintLog(dialog).back().kind, PaintRecord::Kind::DefaultPaint);
}

TEST_F(UpdateDialogTest, TheIconIsTheDragIconAndBothWindowIcons) {
  UpdateDialog& dialog = Create();
  ASSERT_NE(dialog.icon(), nullptr);
  EXPECT_EQ(dialog.icon(), LoadIconResource(kMainIconId));
  EXPECT_EQ(dialog.SendMessage(Msg::QueryDragIcon), Window::IconHandleOf(dialog.icon()));
  // The comparison above would also hold for two zero handles, so the handle is checked on its
  // own.
  EXPECT_NE(Window::IconHandleOf(dialog.icon()), 0);
  EXPECT_EQ(dialog.GetIcon(true), dialog.icon());
  EXPECT_EQ(dialog.GetIcon(false), dialog.icon());
  EXPECT_NE(dialog.IconHandle(true), 0);
  EXPECT_NE(dialog.IconHandle(false), 0);
}

// ------------------------------------------------------------ the form

constexpr int kValueControls[] = {1002, 1004, 1009, 1010, 1015, 1014, 1017, 1016, 1013, 1019, 1012, 1018};

TEST_F(UpdateDialogTest, WhenTheRunBeginsTheFormShowsTheCarriedVersionsAndNoChecksums) {
  // The template's own texts, which the initialisation must replace.
  const DialogTemplate& form = MainDialogTemplate();
  // An id missing from the template yields a text that fails the assertions below, so a renumbered
  // control is noticed.
  const auto templateText = [&](int id) {
    for (const ControlTemplate& c : form.controls) {
      if (c.id == id) return c.text;
    }
    return std::string("<none>");
  };
  ASSERT_EQ(templateText(1005), "12345");
  ASSERT_EQ(templateText(1003), "$1234");

  qjemu::PrinterModel& printer = bus_.AddPrinter();
  std::vector<std::string> atFirstCommand;
  printer.SetCommandObserver([&](const qjemu::ReceivedCommand&) {
    // Keeps the form as it was at the first command; later commands would see texts the run has
    // filled in since.
    if (!atFirstCommand.empty()) return;
    for (int id : {1005, 1006, 1007, 1003, 1008, 1011}) atFirstCommand.push_back(dialog_->GetDlgItemText(id));
    for (int id : kValueControls) atFirstCommand.push_back(dialog_->GetDlgItemText(id));
  });

  Create();

  std::vector<std::string> expected = {"316F83", "318D81", "B31", "", "", ""};
  // Resizing appends empty strings, here 12 after the 6 given, so every value control must be
  // blank. Had no command arrived, the list would be empty and the comparison with 18 entries
  // would fail.
  expected.resize(expected.size() + std::size(kValueControls));
  EXPECT_THAT(atFirstCommand, ElementsAreArray(expected));
}

TEST_F(UpdateDialogTest, DataExchangeRunsInTheFormsOrderOfControls) {
  UpdateDialog& dialog = Create();
  EXPECT_THAT(test::LastExchangeOrder(dialog), ElementsAreArray(kValueControls));
}

TEST_F(UpdateDialogTest, TheReportedTextsLandInTheirControls) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  // Copied before Create, because the update run by it replaces what the printer holds.
  const test::AreaTexts before = test::AreasOf(printer);

  UpdateDialog& dialog = Create();

  ASSERT_EQ(runStatus_, 0);
  const test::AreaTexts& after = test::Carried();
  const std::vector<std::pair<int, std::string>> bound = {
      {1014, before.versions[0]}, {1015, before.checksums[0]}, {1016, before.versions[1]},
      {1017, before.checksums[1]}, {1018, before.versions[2]}, {1019, before.checksums[2]},
      {1004, after.versions[0]},  {1002, after.checksums[0]},  {1010, after.versions[1]},
      {1009, after.checksums[1]}, {1012, after.versions[2]},  {1013, after.checksums[2]}};
  // The id is streamed so that a failure names the control concerned.
  for (const auto& [id, value] : bound) EXPECT_EQ(dialog.GetDlgItemText(id), value) << id;
  EXPECT_EQ(dialog.beforeVersion[0], before.versions[0]);
  EXPECT_EQ(dialog.afterChecksum[2], after.checksums[2]);
}

// ------------------------------------------------------- the Download button

TEST_F(UpdateDialogTest, TheDownloadButtonIsDisabledDuringTheRunAndEnabledAndFocusedAfter) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  std::vector<bool> enabled;
  printer.SetCommandObserver(
      [&](const qjemu::ReceivedCommand&) { enabled.push_back(dialog_->IsDlgItemEnabled(kIdcDownload)); });

  UpdateDialog& dialog = Create();

  EXPECT_THAT(enabled, SizeIs(14));
  EXPECT_THAT(enabled, Each(false));
  EXPECT_TRUE(dialog.IsDlgItemEnabled(kIdcDownload));
  EXPECT_EQ(test::FocusedControl(dialog), kIdcDownload);
}

TEST_F(UpdateDialogTest, AClickRunsTheUpdateOnlyWhileTheButtonIsEnabled) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  UpdateDialog& dialog = Create();
  ASSERT_EQ(runStatus_, 0);
  const std::size_t commands = printer.Commands().size();

  dialog.EnableDlgItem(kIdcDownload, false);
  // The command goes straight to the dialog and not through the button, so the dialog itself has
  // to refuse it while the button is disabled.
  dialog.SendMessage(Msg::Command, static_cast<std::uintptr_t>(kIdcDownload));
  EXPECT_EQ(printer.Commands().size(), commands);
  // The single line stems from the run inside Create.
  EXPECT_EQ(LinesContaining("Printer number : 1"), 1);

  dialog.EnableDlgItem(kIdcDownload, true);
  dialog.SendMessage(Msg::Command, static_cast<std::uintptr_t>(kIdcDownload));
  // A second run: the printer, now up to date, is checked and left again.
  EXPECT_GT(printer.Commands().size(), commands);
  EXPECT_EQ(LinesContaining("Printer number : 1"), 2);
  // One line although there were two runs: the first found older data and updated it, so the
  // message belongs to the second.
  EXPECT_EQ(LinesContaining("DATA in the printer is the newest version."), 1);
  EXPECT_EQ(runStatus_, 0);
  EXPECT_TRUE(dialog.IsDlgItemEnabled(kIdcDownload));
}

}  // namespace
}  // namespace qj
