#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/window/dialog.h"
#include "res/dialog_templates.h"
#include "tests/support/system.h"
#include "tests/support/window_test_access.h"

namespace qj::test {

// A stand-in main window that records the user messages it is sent.
class RecordingMainWindow : public Dialog {
 public:
  std::intptr_t WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) override {
    if (message == Msg::User) userMessages.push_back(wParam);
    return Dialog::WindowProc(message, wParam, lParam);
  }
  std::vector<std::uintptr_t> userMessages;
};

// English texts, an empty message queue and a hidden main window for every
// test of the window-based parts; everything is put back afterwards.
class UiFixture : public testing::Test {
 protected:
  void SetUp() override {
    test::UseEnglishMessages();
    ASSERT_TRUE(main_.Create(MainDialogTemplate(), nullptr));
    SetMainWindow(&main_);
  }
  void TearDown() override {
    Message m;
    while (PeekMessage(m)) {
    }
    SetMainWindow(nullptr);
    FailNextWindowCreations(0);
  }

  RecordingMainWindow main_;
};

}  // namespace qj::test
