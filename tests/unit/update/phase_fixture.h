#pragma once

// The phases of the main dialog one by one, in virtual time: the dialog
// exists (hidden, the main window, the owner of the progress dialogs) but
// runs no update; the phases are called with a port over the emulated bus or
// a scripted device. The log and the settings file lie in a temporary
// directory beside a pretend executable.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diag/log_file.h"
#include "emulator/emulated_usb_bus.h"
#include "emulator/printer_model.h"
#include "platform/clock.h"
#include "platform/window/dialog.h"
#include "printer/printer_port.h"
#include "res/dialog_templates.h"
#include "res/message_ids.h"
#include "tests/support/expected_log.h"
#include "tests/support/expected_waits.h"
#include "tests/support/log_reading.h"
#include "tests/support/printer_replies.h"
#include "tests/support/recording_usb.h"
#include "tests/support/scripted_usb.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"
#include "ui/progress_dialog.h"
#include "update/update_dialog.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/window_test_access.h"

namespace qj::test {

// Passes everything to a virtual clock and lets a test look in before each
// of the updater's sleeps and clock readings.
class HookedClock final : public Clock {
 public:
  explicit HookedClock(VirtualClock& inner) : inner_(inner) {}

  std::uint32_t TickCount() override {
    if (onTick) onTick();
    return inner_.TickCount();
  }
  void Sleep(std::uint32_t ms) override {
    if (onSleep) onSleep(ms);
    inner_.Sleep(ms);
  }
  void Consume(std::uint32_t ms) override { inner_.Consume(ms); }

  std::function<void()> onTick;
  std::function<void(std::uint32_t)> onSleep;

 private:
  VirtualClock& inner_;
};

// The main dialog without its run: initialisation only creates the window.
class PhaseDialog : public UpdateDialog {
 public:
  using UpdateDialog::UpdateDialog;

  // Called for each user message the dialog handles.
  std::function<void(std::uintptr_t)> onUserMessage;

 protected:
  bool OnInitDialog() override { return Dialog::OnInitDialog(); }
  std::intptr_t WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) override {
    if (message == Msg::User && onUserMessage) onUserMessage(wParam);
    return UpdateDialog::WindowProc(message, wParam, lParam);
  }
};

// What the progress dialog of a phase showed at one moment.
struct ProgressSeen {
  int bar = -1;  // -1: no progress dialog existed
  std::string percent;
  std::string caption;
  std::string status;
  bool mainEnabled = true;
};

inline bool operator==(const ProgressSeen& a, const ProgressSeen& b) {
  return a.bar == b.bar && a.percent == b.percent && a.caption == b.caption && a.status == b.status &&
         a.mainEnabled == b.mainEnabled;
}

inline void PrintTo(const ProgressSeen& s, std::ostream* os) {
  *os << "{bar " << s.bar << ", \"" << s.percent << "\", \"" << s.caption << "\", main "
      << (s.mainEnabled ? "enabled" : "disabled") << "}";
}

class PhaseTest : public testing::Test {
 protected:
  void SetUp() override {
    test::UseEnglishMessages();
    WriteSettings("");
    LoadLogFilePath(modulePath_);
    ASSERT_EQ(LogFilePath(), logPath_);
    ASSERT_TRUE(dialog_.Create(MainDialogTemplate(), nullptr));
    SetMainWindow(&dialog_);
    dialog_.LoadExpectedVersions();
    hooked_.onSleep = [this](std::uint32_t) {
      if (watchSleeps_) seenAtSleeps_.push_back(SeeProgress());
    };
    hooked_.onTick = [this] {
      if (probeTicks_ && !probePending_) probePending_ = dialog_.PostMessage(Msg::User);
    };
    dialog_.onUserMessage = [this](std::uintptr_t) {
      probePending_ = false;
      seenAtProbes_.push_back(SeeProgress());
    };
    StartMeasuring();
  }

  void TearDown() override {
    Message m;
    while (PeekMessage(m)) {
    }
    SetMainWindow(nullptr);
    FailNextWindowCreations(0);
  }

  // DLQJ417.ini beside the pretend executable: the log's place and the
  // given lines of section Main.
  void WriteSettings(const std::string& mainLines) {
    WriteFile(dir_ / "DLQJ417.ini", "[Main]\nLogFilePath=" + logPath_ + "\n" + mainLines);
  }

  // From here on the log starts empty and the clock's sleeps and elapsed
  // time are counted afresh.
  void StartMeasuring() {
    std::filesystem::remove(logPath_);
    clock_.ClearSleeps();
    mark_ = clock_.Elapsed();
    seenAtSleeps_.clear();
    seenAtProbes_.clear();
  }
  std::uint64_t Elapsed() const { return clock_.Elapsed() - mark_; }
  const std::vector<std::uint32_t>& Sleeps() const { return clock_.Sleeps(); }

  // The log's lines since StartMeasuring, time stamps masked (ReadLogLines).
  std::vector<std::string> LogLines() const { return ReadLogLines(logPath_); }

  // The progress dialog that exists now (phases own at most one at a time),
  // or null.
  ProgressDialog* LiveProgressDialog() const {
    for (Window* window : WindowsOfThisThread()) {
      if (auto* progress = dynamic_cast<ProgressDialog*>(window)) return progress;
    }
    return nullptr;
  }
  ProgressSeen SeeProgress() const {
    ProgressSeen seen;
    seen.mainEnabled = dialog_.IsWindowEnabled();
    if (const ProgressDialog* progress = LiveProgressDialog()) {
      seen.bar = static_cast<int>(progress->QueryDlgItem(kIdcProgressBar, Msg::ProgressGetPos));
      seen.percent = progress->GetDlgItemText(kIdcProgressPercent);
      seen.caption = progress->GetWindowText();
      seen.status = progress->GetDlgItemText(kIdcProgressStatus);
    }
    return seen;
  }
  static int Bar(const ProgressDialog& progress) {
    return static_cast<int>(progress.QueryDlgItem(kIdcProgressBar, Msg::ProgressGetPos));
  }

  // The transfer's dialog as the update run makes it: caption "Upgrade",
  // range 0..100 at 0, time base now and the images' expected time.
  std::unique_ptr<ProgressDialog> OpenTransferDialog(std::uint32_t durationMs = 50200) {
    auto progress = std::make_unique<ProgressDialog>(hooked_, kStrCaptionUpgrade);
    EXPECT_TRUE(progress->Open(nullptr));
    progress->SetRange(0, 100);
    progress->SetPosition(0);
    progress->SetTimeBase(hooked_.TickCount(), durationMs);
    return progress;
  }

  // The port opened on the only printer of the bus (or the scripted device).
  void OpenPort() {
    ASSERT_EQ(port_.EnumeratePrinters(), 1);
    ASSERT_TRUE(port_.OpenPrinter(0));
  }
  // One printer of the model, scripted byte by byte, in place of the bus.
  void UseScriptedDevice() {
    scripted_.devices.push_back(BuiltInPrinter());
    usb_.target = &scripted_;
  }

  // The switch into loader mode and back, made with the port's commands
  // alone: the command, the printer's re-enumeration, the port reopened.
  void SwitchMode(qjemu::PrinterModel& printer, qjemu::Mode to) {
    ASSERT_TRUE(to == qjemu::Mode::kLoader ? port_.CmdEnterLoaderMode() : port_.CmdResetLoaderMode());
    clock_.Advance(printer.behaviour().reEnumerationMs);
    port_.ClosePrinter();
    ASSERT_TRUE(port_.OpenPrinter(0));
    ASSERT_EQ(printer.mode(), to);
  }

  // A printer on the bus in loader mode with the port open on it.
  qjemu::PrinterModel& LoaderModePrinter(qjemu::PrinterConfig config = {}) {
    qjemu::PrinterModel& printer = bus_.AddPrinter(std::move(config));
    OpenPort();
    SwitchMode(printer, qjemu::Mode::kLoader);
    return printer;
  }

  TempDir dir_;
  std::string modulePath_ = dir_ / "dlqj417";
  std::string logPath_ = dir_ / "DLQJ417.log";
  VirtualClock clock_{1000};
  HookedClock hooked_{clock_};
  qjemu::EmulatedUsbBus bus_{clock_};
  ScriptedUsb scripted_{&clock_};
  RecordingUsb usb_{bus_};
  RunEnvironment environment_{hooked_, usb_, modulePath_};
  std::int32_t runStatus_ = 3;
  PhaseDialog dialog_{environment_, runStatus_};
  PrinterPort port_{usb_, hooked_};

  std::uint64_t mark_ = 0;
  // Before each sleep of the updater, what its progress dialog showed.
  bool watchSleeps_ = false;
  std::vector<ProgressSeen> seenAtSleeps_;
  // A message posted at each clock reading (one at a time) and what the
  // progress dialog showed when a message pump handled it.
  bool probeTicks_ = false;
  bool probePending_ = false;
  std::vector<ProgressSeen> seenAtProbes_;
};

}  // namespace qj::test
