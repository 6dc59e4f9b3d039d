// The program as main runs it: the order in which the USB library and the
// single-instance guard end.
#include "app/program_run.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/instance_guard.h"
#include "tests/support/system.h"
#include "tests/support/string_console.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_clock.h"

namespace qj {
namespace {

// A USB library without devices that, as it is destroyed, tries the guard:
// whether a run starting at that moment would have been let in.
class GuardProbingUsb final : public UsbLibrary {
 public:
  GuardProbingUsb(std::string guardName, std::optional<bool>& freeAtTeardown)
      : guardName_(std::move(guardName)), freeAtTeardown_(freeAtTeardown) {}
  ~GuardProbingUsb() override { freeAtTeardown_ = InstanceGuard::Acquire(guardName_) != nullptr; }

  int UsbGetDeviceNum() override { return 0; }
  int UsbGetDeviceInfo(int, UsbInfoBuffer, UsbInfoBuffer) override { return 0; }
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char*, const char*) override { return nullptr; }

 private:
  std::string guardName_;
  std::optional<bool>& freeAtTeardown_;
};

struct GuardCase {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  bool takesGuard;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class ProgramRunTest : public testing::TestWithParam<GuardCase> {};

TEST_P(ProgramRunTest, TheGuardIsReleasedOnlyOnceTheUsbLibraryIsGone) {
  const GuardCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir / "DLQJ417.ini", "[Main]\nLogFilePath=" + (dir / "DLQJ417.log") + "\n");
  const std::string guardName = "qj417 program run " + std::to_string(test::CurrentProcessId());
  StringConsole console;
  VirtualClock clock;
  std::optional<bool> freeAtTeardown;

  const int exitCode = RunProgram(
      console, clock, [&] { return std::make_unique<GuardProbingUsb>(guardName, freeAtTeardown); },
      dir / "dlqj417", c.arguments, guardName);

  EXPECT_EQ(exitCode, c.exitCode);
  ASSERT_TRUE(freeAtTeardown.has_value()) << "the USB library was not destroyed";
  // A run that took the guard still held it while its USB library ended.
  EXPECT_EQ(*freeAtTeardown, !c.takesGuard);
  EXPECT_NE(InstanceGuard::Acquire(guardName), nullptr) << "the guard outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Actions, ProgramRunTest,
                         testing::Values(GuardCase{"UpdateRun", {}, 1, true},
                                         GuardCase{"List", {"--list"}, 1, true},
                                         GuardCase{"Version", {"--version"}, 0, false}),
                         [](const testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qj
