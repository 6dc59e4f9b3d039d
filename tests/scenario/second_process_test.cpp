// The built dlqj417 executable as a second process while this process holds
// the machine-wide guard: it ends at once with exit code 3 and leaves no log.
// These tests take the real guard name, so CTest runs them under the
// resource lock qj417_instance_guard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "app/updater_app.h"
#include "platform/instance_guard.h"
#include "tests/scenario/scenario_support.h"
#include "tests/support/case_names.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace qj {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The copy of the executable lives in a directory of its own, beside the
// one of the fixture's in-process program. On Windows the emulated maker's
// library goes beside it (the program does not start without one), serving
// no device.
class SecondProcessTest : public test::ScenarioFixture {
 protected:
  void SetUp() override {
    test::ScenarioFixture::SetUp();
    const fs::path program(QJ_DLQJ417_PATH);
    executable_ = copyDir_ / program.filename().string();
    fs::copy_file(program, executable_);
    fs::permissions(executable_, fs::perms::owner_exec, fs::perm_options::add);
    copied_ = {"DLQJ417.ini", program.filename().string()};
#ifdef QJ_EMULATED_MAKER_DLL
    const fs::path library(QJ_EMULATED_MAKER_DLL);
    fs::copy_file(library, copyDir_ / library.filename().string());
    copied_.insert(library.filename().string());
    test::WriteFile(noDevices_, "");
#endif
  }

  // The guard, waiting a while for another program on the machine that may
  // hold it now; null if it never came free.
  static std::unique_ptr<InstanceGuard> TakeRealGuard() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      auto guard = InstanceGuard::Acquire(kInstanceGuardName);
      if (guard || std::chrono::steady_clock::now() > deadline) return guard;
      std::this_thread::sleep_for(100ms);
    }
  }

  // Runs the copy in the temporary directory as its current directory; its
  // exit code, or -1 if it did not exit within a minute.
  int RunCopy() {
    test::ProcessOptions options{{executable_}};
    options.environment = {{"LC_ALL", "C"}, {"QJ417_EMU_SCENARIO", noDevices_}};
    options.workingDirectory = copyDir_.path().string();
    return test::RunProcess(options, 60s).exitCode.value_or(-1);
  }

  std::set<std::string> DirectoryEntries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(copyDir_.path())) names.insert(entry.path().filename().string());
    return names;
  }

  test::TempDir copyDir_;
  std::string executable_;
  std::set<std::string> copied_;  // the names in the copy's directory before it runs
  test::TempDir elsewhere_;
  std::string noDevices_ = elsewhere_ / "no-devices.ini";
};

struct SettingsCase {
  const char* name;
  std::string settings;  // "<dir>" stands for the temporary directory
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SecondProcessSettingsTest : public SecondProcessTest, public testing::WithParamInterface<SettingsCase> {
 protected:
  std::string Settings() const {
    std::string text = GetParam().settings;
    const std::size_t at = text.find("<dir>");
    if (at != std::string::npos) text.replace(at, 5, copyDir_.path().string());
    return text;
  }
};

TEST_P(SecondProcessSettingsTest, EndsWithExitCode3AndCreatesNoLog) {
  test::WriteFile(copyDir_ / "DLQJ417.ini", Settings());
  const auto guard = TakeRealGuard();
  ASSERT_NE(guard, nullptr) << "another program holds the guard";

  EXPECT_EQ(RunCopy(), 3);

  EXPECT_EQ(DirectoryEntries(), copied_);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SecondProcessSettingsTest,
    testing::Values(SettingsCase{"LogInTheDirectory", "[Main]\nLogFilePath=<dir>/DLQJ417.log\nResetTimer=0\n"},
                    SettingsCase{"DefaultLogInTheCurrentDirectory", "[Main]\nResetTimer=0\n"}),
    qj::test::NameMember());

// The control: with the guard free, the same copy runs and writes its log
// (no printer of the model is on this machine's bus, so the run stops in
// discovery with exit code 1).
TEST_F(SecondProcessTest, WithTheGuardFreeTheCopyRunsAndLogs) {
  test::WriteFile(copyDir_ / "DLQJ417.ini", "[Main]\nResetTimer=0\n");
  {
    const auto guard = TakeRealGuard();
    ASSERT_NE(guard, nullptr) << "another program holds the guard";
  }

  const int exitCode = RunCopy();

  EXPECT_THAT(exitCode, testing::AnyOf(0, 1, 2));
  ASSERT_TRUE(fs::exists(copyDir_ / "DLQJ417.log"));
  const std::string log = test::ReadFile(copyDir_ / "DLQJ417.log");
  EXPECT_NE(log.find("  [I]>>> start [dlqj417]\r\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("  [I]end [dlqj417] <<<\r\n"));
}

// A copy started while a run goes on ends at once with exit code 3, and the
// run goes on undisturbed.
TEST_F(SecondProcessTest, ACopyStartedDuringARunEndsAtOnceAndTheRunGoesOn) {
  test::WriteFile(copyDir_ / "DLQJ417.ini", "[Main]\nResetTimer=0\n");
  guardName_ = kInstanceGuardName;
  {
    const auto guard = TakeRealGuard();
    ASSERT_NE(guard, nullptr) << "another program holds the guard";
  }
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  const test::AreaTexts old = test::AreasOf(printer);
  int copyExitCode = -2;
  test::AfterCommand(printer, "enter loader mode", 1, [&] { copyExitCode = RunCopy(); });

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_EQ(copyExitCode, 3);
  EXPECT_EQ(DirectoryEntries(), copied_);
  const auto log = test::OneSuccessfulRunLog(old);
  EXPECT_THAT(LogLines(), testing::ElementsAreArray(log.lines));
  EXPECT_EQ(clock_.Elapsed(), test::kOnePrinterRunWaitsMs);
  EXPECT_EQ(test::AreasOf(printer), test::Carried());
}

}  // namespace
}  // namespace qj
