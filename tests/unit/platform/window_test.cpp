/*
 * Drives the dialog layer through a probe that logs the messages and commands reaching it and can
 * end itself, queue work or refuse to be shown while it initialises. A test sets the probe's
 * switches first, then calls Create for a modeless dialog or DoModal for a modal one, because the
 * creation itself already runs the hooks. After that it compares the probe's logs with the
 * window's own state. The message queue and the main window are shared beyond a single dialog, so
 * the fixture empties the one and resets the other after each test.
 */
#include "platform/window/dialog.h"
#include "tests/support/window_test_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qj {
namespace {

// The caller's style decides whether creation shows the window and whether it gets a system menu.
// The controls stay the same: texts 10 and 12, with 12 disabled from the start, and progress bar
// 11. The tests address them by these ids and use 99 for a control that does not exist.
DialogTemplate SmallTemplate(std::uint32_t style) {
  DialogTemplate t;
  t.id = 900;
  t.caption = "Small";
  t.style = style;
  t.fontName = "MS Shell Dlg";
  t.pointSize = 8;
  t.cx = 100;
  t.cy = 40;
  t.controls = {ControlTemplate{10, kStaticClass, "label", 0, 0, 50, 8, kWsVisible},
                ControlTemplate{11, kProgressClass, "", 0, 10, 50, 8, kWsVisible},
                ControlTemplate{12, kStaticClass, "second", 0, 20, 50, 8, kWsVisible | kWsDisabled}};
  return t;
}

// A dialog that records what it is asked to do and can refuse to be shown.
class ProbeDialog : public Dialog {
 public:
  explicit ProbeDialog(const DialogTemplate* t = nullptr, Window* parent = nullptr) : Dialog(t, parent) {}
  // Visibility is sampled on entry, before the base class acts on the message, so everVisible
  // tells whether an earlier step had already shown the window. Clearing the show flag has to come
  // before the base call: the base then gets a position change that may still move and size the
  // window but no longer shows it.
  std::intptr_t WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) override {
    seen.push_back(message);
    everVisible = everVisible || IsWindowVisible();
    if (message == Msg::WindowPosChanging && refuseShow) {
      reinterpret_cast<WindowPos*>(lParam)->flags &= ~kSwpShowWindow;
    }
    return Dialog::WindowProc(message, wParam, lParam);
  }
  // The two messages are posted, not sent, so they stay queued until a loop takes them out. That
  // is how a test learns whether the modal loop ran at all. EndDialog with 77 supplies a result
  // that no button of the dialog would give.
  bool OnInitDialog() override {
    Dialog::OnInitDialog();
    if (endInInit) EndDialog(77);
    if (okInInit) PostMessage(Msg::Command, static_cast<std::uintptr_t>(kIdOk));
    if (lookInInit) PostMessage(Msg::User);
    return true;
  }
  // Control 12 comes before 10, against the template's order, so that a check of the exchange
  // order cannot pass by following the template.
  void DoDataExchange(DataExchange& dx) override {
    dx.Text(12, second);
    dx.Text(10, label);
  }
  // Returning false leaves the command to the default handling, which still ends the dialog on OK
  // or Cancel. The owner's state is taken here because the modal loop is still running at this
  // moment; after DoModal it would be too late.
  bool OnCommand(int id, int) override {
    commands.push_back(id);
    if (ownerToWatch != nullptr) ownerEnabledAtCommand.push_back(ownerToWatch->IsWindowEnabled());
    return false;
  }

  std::vector<Msg> seen;
  std::vector<int> commands;
  bool refuseShow = false;
  bool endInInit = false;
  bool okInInit = false;
  bool lookInInit = false;
  bool everVisible = false;
  // Not owned: the watched window has to outlive the probe's last command.
  const Window* ownerToWatch = nullptr;
  std::vector<bool> ownerEnabledAtCommand;
  std::string label = "from member";
  std::string second;
};

class WindowLayerTest : public testing::Test {
 protected:
  // Messages left in the queue would otherwise be taken by the next test's loop. PeekMessage
  // removes what it returns, so the empty body is enough to reach the end.
  void TearDown() override {
    Message m;
    while (PeekMessage(m)) {
    }
    SetMainWindow(nullptr);
  }
  DialogTemplate modeless_ = SmallTemplate(kWsPopup | kWsSysMenu);
  DialogTemplate visible_ = SmallTemplate(kWsPopup | kWsVisible | kWsSysMenu);
};

TEST_F(WindowLayerTest, ModelessDialogIsCreatedFromItsTemplateHidden) {
  ProbeDialog dialog;
  ASSERT_TRUE(dialog.Create(modeless_, nullptr));
  EXPECT_TRUE(dialog.Exists());
  EXPECT_FALSE(dialog.IsWindowVisible());
  EXPECT_EQ(dialog.GetWindowText(), "Small");
  // 100 by 40 dialog units of the template's font, the client area.
  const Rect units = dialog.MapDialogRect(Rect{0, 0, 100, 40});
  // A width above 100 shows that the units were scaled by the font and not passed through as
  // pixels.
  EXPECT_GT(units.Width(), 100);
  EXPECT_EQ(dialog.GetClientRect().Width(), units.Width());
  EXPECT_EQ(dialog.GetClientRect().Height(), units.Height());
  ASSERT_TRUE(dialog.HasDlgItem(12));
  EXPECT_FALSE(dialog.IsDlgItemEnabled(12));
  EXPECT_TRUE(dialog.IsDlgItemEnabled(10));
  EXPECT_FALSE(dialog.HasDlgItem(99));
  // The initial exchange moved the members into the controls, in order.
  EXPECT_EQ(dialog.GetDlgItemText(10), "from member");
  EXPECT_EQ(test::LastExchangeOrder(dialog), (std::vector<int>{12, 10}));
}

TEST_F(WindowLayerTest, DataExchangeRunsBothWays) {
  ProbeDialog dialog;
  ASSERT_TRUE(dialog.Create(modeless_, nullptr));
  dialog.SetDlgItemText(12, "typed");
  EXPECT_TRUE(dialog.UpdateData(true));
  EXPECT_EQ(dialog.second, "typed");
  dialog.label = "new";
  EXPECT_TRUE(dialog.UpdateData(false));
  EXPECT_EQ(dialog.GetDlgItemText(10), "new");
}

TEST_F(WindowLayerTest, VisibleTemplateIsShownThroughThePositionHook) {
  ProbeDialog shown;
  ASSERT_TRUE(shown.Create(visible_, nullptr));
  EXPECT_TRUE(shown.IsWindowVisible());

  ProbeDialog refusing;
  // Set before Create, since a template with the visible style asks for the window to be shown
  // during creation.
  refusing.refuseShow = true;
  ASSERT_TRUE(refusing.Create(visible_, nullptr));
  EXPECT_FALSE(refusing.IsWindowVisible());
  EXPECT_FALSE(refusing.ShowWindow(ShowCommand::Show));
  EXPECT_FALSE(refusing.IsWindowVisible());
  // Only the showing is refused. The same call still succeeds and applies the new place and size,
  // as x of 5 and cy of 80 show.
  EXPECT_TRUE(refusing.SetWindowPos(5, 6, 70, 80, kSwpShowWindow));
  EXPECT_FALSE(refusing.IsWindowVisible());
  EXPECT_EQ(refusing.Position().x, 5);
  EXPECT_EQ(refusing.Position().cy, 80);
}

TEST_F(WindowLayerTest, HideAndMoveGoThrough) {
  ProbeDialog dialog;
  ASSERT_TRUE(dialog.Create(visible_, nullptr));
  // The result is the visibility before the call: true here, although the window is hidden
  // afterwards.
  EXPECT_TRUE(dialog.ShowWindow(ShowCommand::Hide));
  EXPECT_FALSE(dialog.IsWindowVisible());
  const int width = dialog.Position().cx;
  // With kSwpNoSize the two zeros are ignored; without it the window would shrink to nothing.
  dialog.SetWindowPos(1, 2, 0, 0, kSwpNoSize);
  EXPECT_EQ(dialog.Position().x, 1);
  EXPECT_EQ(dialog.Position().cx, width);
  EXPECT_GT(width, 0);
}

TEST_F(WindowLayerTest, SystemCommandsHaveTheirUsualEffect) {
  ProbeDialog dialog;
  ASSERT_TRUE(dialog.Create(visible_, nullptr));
  dialog.SendMessage(Msg::SysCommand, kScMinimize);
  EXPECT_TRUE(dialog.IsIconic());
  dialog.SendMessage(Msg::SysCommand, kScRestore);
  EXPECT_FALSE(dialog.IsIconic());
  // Closing arrives as a Cancel command, so a dialog handles the menu's close and its Cancel
  // button in one place.
  dialog.SendMessage(Msg::SysCommand, kScClose);
  EXPECT_EQ(dialog.commands, (std::vector<int>{kIdCancel}));
  EXPECT_TRUE(dialog.IsEnded());
}

TEST_F(WindowLayerTest, SystemMenuOnlyWithTheStyle) {
  ProbeDialog withMenu;
  ASSERT_TRUE(withMenu.Create(modeless_, nullptr));
  ASSERT_NE(withMenu.GetSystemMenu(), nullptr);
  EXPECT_FALSE(withMenu.GetSystemMenu()->Items().empty());
  DialogTemplate bare = SmallTemplate(kWsPopup);
  ProbeDialog without;
  ASSERT_TRUE(without.Create(bare, nullptr));
  EXPECT_EQ(without.GetSystemMenu(), nullptr);
}

TEST_F(WindowLayerTest, ProgressControlKeepsRangePositionAndStep) {
  ProbeDialog dialog;
  ASSERT_TRUE(dialog.Create(modeless_, nullptr));
  // The range travels as one value, minimum in the low word and maximum in the high word. Each
  // setter answers with what it replaced: here the initial range 0 to 100, below position 0, then
  // 150, and step 10.
  EXPECT_EQ(dialog.SendDlgItemMessage(11, Msg::ProgressSetRange, 0, MakeLong(0, 200)), MakeLong(0, 100));
  EXPECT_EQ(dialog.SendDlgItemMessage(11, Msg::ProgressSetPos, 150, 0), 0);
  EXPECT_EQ(dialog.SendDlgItemMessage(11, Msg::ProgressSetPos, 500, 0), 150);
  EXPECT_EQ(dialog.QueryDlgItem(11, Msg::ProgressGetPos), 200);  // clamped to the range
  // A wParam of 1 asks for the lower end of the range, 0 for the upper.
  EXPECT_EQ(dialog.QueryDlgItem(11, Msg::ProgressGetRange, 1), 0);
  EXPECT_EQ(dialog.QueryDlgItem(11, Msg::ProgressGetRange, 0), 200);
  EXPECT_EQ(dialog.SendDlgItemMessage(11, Msg::ProgressSetStep, 5, 0), 10);
  EXPECT_EQ(dialog.QueryDlgItem(11, Msg::ProgressGetStep), 5);
  EXPECT_EQ(dialog.SendDlgItemMessage(99, Msg::ProgressSetPos, 1, 0), 0);
}

TEST_F(WindowLayerTest, QueuedMessagesReachTheirWindowOrAreDropped) {
  ProbeDialog a;
  ASSERT_TRUE(a.Create(modeless_, nullptr));
  // Held by pointer so that it can be destroyed while its message is still queued.
  auto b = std::make_unique<ProbeDialog>();
  ASSERT_TRUE(b->Create(modeless_, nullptr));
  EXPECT_TRUE(a.PostMessage(Msg::User, 1));
  EXPECT_TRUE(b->PostMessage(Msg::User, 2));
  b.reset();  // gone before its message is handled
  Message m;
  int taken = 0;
  while (PeekMessage(m)) {
    ++taken;
    DispatchMessage(m);
  }
  // The system drops a window's posted messages with the window; the
  // headless queue keeps them, and dispatching them does nothing.
  EXPECT_GE(taken, 1);
  EXPECT_LE(taken, 2);
  // Exactly one: the message meant for the destroyed dialog must not land in the surviving one.
  EXPECT_EQ(std::count(a.seen.begin(), a.seen.end(), Msg::User), 1);
}

TEST_F(WindowLayerTest, DialogMessagesTurnKeysIntoCommands) {
  ProbeDialog dialog;
  ASSERT_TRUE(dialog.Create(modeless_, nullptr));
  EXPECT_TRUE(IsDialogMessage(dialog, Message{dialog.handle(), Msg::KeyDown, kKeyReturn, 0}));
  EXPECT_TRUE(IsDialogMessage(dialog, Message{dialog.handle(), Msg::KeyDown, kKeyEscape, 0}));
  // A handle that is not the dialog's own makes the call answer false, and no second Cancel is
  // logged below.
  EXPECT_FALSE(IsDialogMessage(dialog, Message{dialog.handle() + 1000, Msg::KeyDown, kKeyEscape, 0}));
  EXPECT_EQ(dialog.commands, (std::vector<int>{kIdOk, kIdCancel}));
}

// As the main dialog: ended in its initialisation, with a position hook that
// refuses to show it. A look posted in the initialisation would be handled
// by the loop, had it been entered.
TEST_F(WindowLayerTest, ModalDialogEndedDuringInitialisationNeverLoopsNorShows) {
  // The template has the visible style, so creation would show this window if neither the hook nor
  // the early end stood in the way.
  ProbeDialog dialog(&visible_);
  dialog.endInInit = true;
  dialog.refuseShow = true;
  dialog.lookInInit = true;
  EXPECT_EQ(dialog.DoModal(), 77);
  EXPECT_FALSE(dialog.Exists());
  EXPECT_FALSE(dialog.everVisible);
  EXPECT_EQ(std::count(dialog.seen.begin(), dialog.seen.end(), Msg::User), 0);
}

TEST_F(WindowLayerTest, ModalLoopHandlesQueuedCommandsAndDisablesItsOwner) {
  ProbeDialog owner;
  ASSERT_TRUE(owner.Create(modeless_, nullptr));
  // The modal dialog is given no parent, so it takes the main window as its owner and disables
  // that one.
  SetMainWindow(&owner);
  ProbeDialog modal(&modeless_);
  // Queued by its initialisation, before the loop starts; handled by it.
  modal.okInInit = true;
  modal.ownerToWatch = &owner;
  EXPECT_EQ(modal.DoModal(), kIdOk);
  EXPECT_TRUE(owner.IsWindowEnabled());
  EXPECT_EQ(modal.commands, (std::vector<int>{kIdOk}));
  EXPECT_EQ(modal.ownerEnabledAtCommand, (std::vector<bool>{false}));
}

TEST_F(WindowLayerTest, ModalLoopWithNothingToHandleEndsAsCancelled) {
  if (!ModalLoopEndsWhenIdle()) {
    GTEST_SKIP() << "the system's modal loop waits for the operator's input, as it should";
  }
  ProbeDialog modal(&modeless_);
  EXPECT_EQ(modal.DoModal(), kIdCancel);
  EXPECT_FALSE(modal.Exists());
}

TEST_F(WindowLayerTest, FailedCreationReportsAndLeavesTheOwnerEnabled) {
  ProbeDialog owner;
  ASSERT_TRUE(owner.Create(modeless_, nullptr));
  SetMainWindow(&owner);
  // One failure is meant for DoModal and one for the modeless Create. The dialog without a
  // template fails for its own reason, and the last Create succeeds because no failure is left
  // over.
  test::FailNextWindowCreations(2);
  ProbeDialog modal(&modeless_);
  EXPECT_EQ(modal.DoModal(), -1);
  EXPECT_TRUE(owner.IsWindowEnabled());
  ProbeDialog modeless;
  EXPECT_FALSE(modeless.Create(modeless_, nullptr));
  ProbeDialog noTemplate;
  EXPECT_EQ(noTemplate.DoModal(), -1);
  ProbeDialog fine;
  EXPECT_TRUE(fine.Create(modeless_, nullptr));
}

TEST_F(WindowLayerTest, EnableWindowReportsThePreviousState) {
  ProbeDialog dialog;
  ASSERT_TRUE(dialog.Create(modeless_, nullptr));
  // The result says whether the window was disabled before, so disabling an enabled window gives
  // false and enabling it again gives true.
  EXPECT_FALSE(dialog.EnableWindow(false));
  EXPECT_FALSE(dialog.IsWindowEnabled());
  EXPECT_TRUE(dialog.EnableWindow(true));
  EXPECT_TRUE(dialog.IsWindowEnabled());
}

TEST_F(WindowLayerTest, MainWindowIsForgottenWhenItsObjectGoes) {
  auto dialog = std::make_unique<ProbeDialog>();
  SetMainWindow(dialog.get());  // before its window exists, as start-up does
  ASSERT_TRUE(dialog->Create(modeless_, nullptr));
  EXPECT_EQ(MainWindow(), dialog.get());
  // Destroying the window keeps the registration, because it belongs to the object; the object's
  // destructor is what clears it.
  dialog->DestroyWindow();
  EXPECT_EQ(MainWindow(), dialog.get());
  ProbeDialog orphan;
  ASSERT_TRUE(orphan.Create(modeless_, nullptr));
  EXPECT_EQ(orphan.owner(), 0u);  // a main window without a window owns nothing
  dialog.reset();
  EXPECT_EQ(MainWindow(), nullptr);
}

}  // namespace
}  // namespace qj
