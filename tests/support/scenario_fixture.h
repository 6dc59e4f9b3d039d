#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/updater_app.h"
#include "emulator/emulated_usb_bus.h"
#include "platform/clock.h"
#include "tests/support/log_reading.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_clock.h"

namespace qj::test {

// A whole program run in one process and in virtual time: the application
// object over emulated printers, its settings file and log in a temporary
// directory beside a pretend executable.
class ScenarioFixture : public testing::Test {
 protected:
  void SetUp() override { test::UseEnglishMessages(); }

  // Writes DLQJ417.ini beside the pretend executable; the log goes into the
  // temporary directory unless the text names another place.
  void WriteSettings(const std::string& mainSection) {
    WriteFile(dir_ / "DLQJ417.ini", "[Main]\nLogFilePath=" + logPath_ + "\n" + mainSection);
  }

  // Runs the program with the arguments; returns its exit code.
  int RunProgram(std::vector<std::string> arguments = {}, ImageMemory* memory = nullptr) {
    return RunProgramOn(bus_, std::move(arguments), memory);
  }

  // The same over another USB library, such as a bus of the test's own, and
  // optionally another clock.
  int RunProgramOn(UsbLibrary& usb, std::vector<std::string> arguments = {}, ImageMemory* memory = nullptr,
                   Clock* clock = nullptr) {
    if (!FileExists(dir_ / "DLQJ417.ini")) WriteSettings("");
    RunEnvironment environment{clock != nullptr ? *clock : clock_, usb, modulePath_, memory};
    environment.console = console_;
    environment.observer = observer_;
    environment.stop = stop_;
    UpdaterApp app(std::move(environment), ParseProgramOptions(arguments), guardName_);
    return app.Run();
  }

  // The log's lines, time stamps masked (ReadLogLines).
  std::vector<std::string> LogLines() const { return ReadLogLines(logPath_); }

  static bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

  TempDir dir_;
  // Each test process has a guard name of its own, so programs of tests that
  // run side by side do not see each other as a second instance.
  std::string guardName_ = "qj417 scenario " + std::to_string(CurrentProcessId());
  std::string modulePath_ = dir_ / "dlqj417";
  std::string logPath_ = dir_ / "DLQJ417.log";
  VirtualClock clock_{1000};
  qjemu::EmulatedUsbBus bus_{clock_};
  // Standard output and error of the program, and who watches its run;
  // null: none.
  Console* console_ = nullptr;
  RunObserver* observer_ = nullptr;
  // Requests to stop the run from outside; null: the application's own.
  StopRequests* stop_ = nullptr;
};

}  // namespace qj::test
