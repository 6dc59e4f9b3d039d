// The emulated QJUsbPuIf.dll's transport, in this process: its device list,
// and the pipes it hands out as real Windows handles that the platform's
// ReadFile, WriteFile and CloseHandle use.
#include "emulator/maker_dll/emulated_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/unit/emulator/emulator_test_support.h"

namespace qjemu {
namespace {

using test::Bytes;

// A failed load is recorded as a non-fatal test failure with the reason, and the scenario is still
// returned, so the test goes on with whatever the loader left in it. A null file gives the
// built-in defaults.
Scenario LoadedScenario(const char* file) {
  Scenario scenario;
  std::string error;
  EXPECT_TRUE(LoadLibraryScenario(file, scenario, error)) << error;
  return scenario;
}

// A pipe handle that closes itself.
class Handle {
 public:
  // Takes over the handle, valid or not. Copying is deleted because two owners would close the
  // same handle twice.
  explicit Handle(void* handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  // Both null and INVALID_HANDLE_VALUE count as no handle, so the destructor leaves either one
  // alone. OpenBulk3 reports failure with INVALID_HANDLE_VALUE.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void* get() const { return handle_; }

 private:
  void* handle_;
};

// What WriteFile or ReadFile gave: success and the bytes moved.
struct Moved {
  bool ok;
  DWORD bytes;
};

Moved Write(const Handle& pipe, const Bytes& bytes) {
  DWORD n = 0;
  const BOOL ok = WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  // BOOL is an integer, so success is tested as "not FALSE" rather than by comparing with TRUE.
  return {ok != FALSE, n};
}

Moved Read(const Handle& pipe, std::vector<std::uint8_t>& into) {
  DWORD n = 0;
  const BOOL ok = ReadFile(pipe.get(), into.data(), static_cast<DWORD>(into.size()), &n, nullptr);
  return {ok != FALSE, n};
}

class EmulatedLibraryTest : public testing::Test {
 protected:
  std::string Identification(int index) {
    std::array<char, 256> id{};
    std::array<char, 256> name{};
    if (library_.DeviceInfo(index, id.data(), name.data()) == 0) return "<none>";
    return std::string(id.data()) + " " + name.data();
  }

  // Outlives the pipes of each test: they are locals of the test body and close before the
  // fixture's members are destroyed.
  EmulatedLibrary library_{LoadedScenario(nullptr)};
};

TEST_F(EmulatedLibraryTest, WithoutAScenarioServesOnePrinterWithTheDefaults) {
  EXPECT_EQ(library_.DeviceNum(), 1);
  EXPECT_EQ(Identification(0), "USB\\VID_1209&PID_0417\\QJ417-0001 usb:1-1");
  EXPECT_EQ(Identification(1), "<none>");
  // Index 0 exists, so the 0 here comes from the missing buffers and not from the index.
  EXPECT_EQ(library_.DeviceInfo(0, nullptr, nullptr), 0);
}

// The read follows the writes with no wait or retry between them, so the reply must be queued
// before WriteFile returns. The wake-up comes first and adds nothing to the read pipe: the first
// read gives the whole 256-byte status report.
TEST_F(EmulatedLibraryTest, AReplyIsInTheReadPipeOnceTheRequestsWriteHasReturned) {
  Handle out(library_.OpenBulk3("PIPE01", "usb:1-1"));
  Handle in(library_.OpenBulk3("PIPE02", "usb:1-1"));
  ASSERT_TRUE(out.valid() && in.valid());

  ASSERT_THAT(Write(out, test::kWakeUp), testing::FieldsAre(true, 4u));
  ASSERT_THAT(Write(out, test::StatusRequest('0')), testing::FieldsAre(true, 4u));
  std::vector<std::uint8_t> reply(256);
  const Moved read = Read(in, reply);

  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.bytes, 256u);
  // The serial starts at byte 40 of the report and is 10 characters long here.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()) + 40, 10), "QJ417-0001") << "the serial";
}

// The printer holds the reply, not the pipe: the request is sent while no read pipe exists, and a
// pipe opened later still gets it.
TEST_F(EmulatedLibraryTest, AReplyWaitsForAReadPipeOpenedAfterTheRequest) {
  Handle out(library_.OpenBulk3("PIPE01", "usb:1-1"));
  ASSERT_TRUE(Write(out, test::kWakeUp).ok);
  ASSERT_TRUE(Write(out, test::StatusRequest('1')).ok);
  Handle in(library_.OpenBulk3("PIPE02", "usb:1-1"));
  std::vector<std::uint8_t> reply(256);

  // The buffer has room for 256 bytes but this report has 192. A read ends with the reply instead
  // of waiting for the buffer to fill.
  EXPECT_THAT(Read(in, reply), testing::FieldsAre(true, 192u));
}

TEST_F(EmulatedLibraryTest, PipesRefuseTheOtherDirection) {
  Handle out(library_.OpenBulk3("PIPE01", "usb:1-1"));
  Handle in(library_.OpenBulk3("PIPE02", "usb:1-1"));
  std::vector<std::uint8_t> buffer(16);
  EXPECT_FALSE(Read(out, buffer).ok);
  EXPECT_FALSE(Write(in, test::kWakeUp).ok);
}

// One case for each part that can be wrong: a port with no device, a pipe name other than PIPE01
// and PIPE02, and a null device name.
TEST_F(EmulatedLibraryTest, UnknownDevicesAndPipeNamesGiveTheInvalidHandle) {
  EXPECT_EQ(library_.OpenBulk3("PIPE01", "usb:1-2"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(library_.OpenBulk3("PIPE03", "usb:1-1"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(library_.OpenBulk3("PIPE01", nullptr), INVALID_HANDLE_VALUE);
}

// After the switch into loader mode the printer re-enumerates: the pipes of
// the old enumeration fail, the printer is away for a while and comes back
// under the same device name.
TEST_F(EmulatedLibraryTest, AModeSwitchEndsTheOpenPipesAndThePrinterComesBack) {
  Handle out(library_.OpenBulk3("PIPE01", "usb:1-1"));
  Handle in(library_.OpenBulk3("PIPE02", "usb:1-1"));
  ASSERT_TRUE(Write(out, test::kEnterLoader).ok);

  EXPECT_FALSE(Write(out, test::kVersionRequest).ok);
  std::vector<std::uint8_t> buffer(48);
  EXPECT_FALSE(Read(in, buffer).ok);
  EXPECT_EQ(library_.DeviceNum(), 0) << "away while it re-enumerates";
  EXPECT_EQ(library_.OpenBulk3("PIPE01", "usb:1-1"), INVALID_HANDLE_VALUE);

  // Real time passes here, so the test polls: at most 200 waits of 10 ms, about 2 seconds. The
  // assertion after it fails if the printer is still away by then.
  for (int i = 0; i < 200 && library_.DeviceNum() == 0; ++i) Sleep(10);
  ASSERT_EQ(library_.DeviceNum(), 1);
  Handle newOut(library_.OpenBulk3("PIPE01", "usb:1-1"));
  Handle newIn(library_.OpenBulk3("PIPE02", "usb:1-1"));
  ASSERT_TRUE(Write(newOut, test::kVersionRequest).ok);
  EXPECT_THAT(Read(newIn, buffer), testing::FieldsAre(true, 48u));
}

// A write that the printer takes only in part fails, and the pipe goes on
// working: the next command arrives.
TEST(EmulatedLibraryFaults, AShortWriteFailsAndThePipeGoesOnWorking) {
  qj::test::TempDir dir;
  // "status@2" cuts a status request after 2 of its 4 bytes. The re-enumeration time is set to 0.
  qj::test::WriteFile(dir / "scenario.ini", "[Printer]\nshort-write = status@2\nreenumeration = 0\n");
  EmulatedLibrary library(LoadedScenario((dir / "scenario.ini").c_str()));
  Handle out(library.OpenBulk3("PIPE01", "usb:1-1"));
  Handle in(library.OpenBulk3("PIPE02", "usb:1-1"));

  EXPECT_FALSE(Write(out, test::StatusRequest('0')).ok);
  EXPECT_THAT(Write(out, test::kWakeUp), testing::FieldsAre(true, 4u));
  // The wake-up is command 1 although it was sent second: the cut status request does not enter
  // the command list.
  EXPECT_THAT(library.FinishReport(), testing::HasSubstr("printer1.command.1=wake-up\n"));
}

// Devices are listed by their place in the file, but printers are numbered among themselves. The
// third device is therefore the second printer: its default serial ends in 0002 and the report
// calls it printer2. The other device between them gets no printer entry in the report.
TEST(EmulatedLibraryScenario, DevicesComeInTheFilesOrderAndTheReportNamesThePrinters) {
  qj::test::TempDir dir;
  qj::test::WriteFile(dir / "scenario.ini",
                      "[Printer]\nserial = FIRST\n[Other]\nvid = 046d\npid = c52b\n[Printer]\n");
  EmulatedLibrary library(LoadedScenario((dir / "scenario.ini").c_str()));
  std::array<char, 256> id{};
  std::array<char, 256> name{};

  ASSERT_EQ(library.DeviceNum(), 3);
  ASSERT_NE(library.DeviceInfo(1, id.data(), name.data()), 0);
  // The file gives the ids in lower case; the identification text has them in upper case.
  EXPECT_STREQ(id.data(), "USB\\VID_046D&PID_C52B\\OTHER0001");
  ASSERT_NE(library.DeviceInfo(2, id.data(), name.data()), 0);
  EXPECT_STREQ(id.data(), "USB\\VID_1209&PID_0417\\QJ417-0002");
  const std::string report = library.FinishReport();
  EXPECT_THAT(report, testing::HasSubstr("printer1.serial=FIRST\n"));
  EXPECT_THAT(report, testing::HasSubstr("printer2.serial=QJ417-0002\n"));
  EXPECT_THAT(report, testing::Not(testing::HasSubstr("printer3")));
}

TEST(EmulatedLibraryScenario, AFileThatCannotBeReadIsRefusedWithAReason) {
  Scenario scenario;
  std::string error;
  EXPECT_FALSE(LoadLibraryScenario("no-such-scenario.ini", scenario, error));
  EXPECT_THAT(error, testing::HasSubstr("cannot read the scenario file no-such-scenario.ini"));
}

}  // namespace
}  // namespace qjemu
