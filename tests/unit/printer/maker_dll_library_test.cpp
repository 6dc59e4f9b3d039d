// The maker's DLL backend over the emulated QJUsbPuIf.dll beside this test
// program, whose printer (tests/unit/printer/maker_dll_writes.ini) stalls
// every prepare command of DATA2(T) and takes only two bytes of every one of
// DATA3(F): writes through the platform's WriteFile, each bounded by the
// backend's watchdog, and a pipe that goes on working after a failed one.
#include "printer/maker_dll_library.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace qj {
namespace {

// The prepare command of an image: ESC 'f' 'e' and the image's letter.
std::array<std::uint8_t, 4> Prepare(char letter) { return {0x1B, 0x66, 0x65, static_cast<std::uint8_t>(letter)}; }

class MakerDllWriteTest : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> problems;
    library_ = std::make_unique<MakerDllLibrary>([&](const std::string& line) { problems.push_back(line); });
    ASSERT_TRUE(library_->IsAvailable()) << (problems.empty() ? "" : problems.front());
    ASSERT_EQ(library_->UsbGetDeviceNum(), 1);
    std::array<char, kUsbInfoBufferSize> identification{};
    std::array<char, kUsbInfoBufferSize> name{};
    ASSERT_NE(library_->UsbGetDeviceInfo(0, UsbInfoBuffer(identification), UsbInfoBuffer(name)), 0);
    pipe_ = library_->UsbOpenBulk3(kWritePipeName, name.data());
    ASSERT_NE(pipe_, nullptr);
  }

  // A command that the printer takes whole.
  void ExpectTaken() {
    const auto command = Prepare('p');
    std::uint32_t moved = 0;
    EXPECT_TRUE(pipe_->Write(command.data(), 4, moved));
    EXPECT_EQ(moved, 4u);
  }

  std::unique_ptr<MakerDllLibrary> library_;
  std::unique_ptr<PipeHandle> pipe_;
};

TEST_F(MakerDllWriteTest, ACommandThePrinterTakesGoesOutWhole) { ExpectTaken(); }

// Image data has the bound that the transfer gives it.
TEST_F(MakerDllWriteTest, AStalledWriteFailsAtTheBoundItWasGivenAndThePipeGoesOnWorking) {
  const auto stalled = Prepare('t');
  std::uint32_t moved = 99;
  EXPECT_FALSE(pipe_->WriteWithin(stalled.data(), 4, 300, moved));
  EXPECT_EQ(moved, 0u);
  ExpectTaken();
}

// A command has the backend's own bound, kUsbTransferTimeoutMs.
TEST_F(MakerDllWriteTest, AStalledCommandFailsAtTheCommandsBound) {
  const auto stalled = Prepare('t');
  std::uint32_t moved = 99;
  EXPECT_FALSE(pipe_->Write(stalled.data(), 4, moved));
  EXPECT_EQ(moved, 0u);
  ExpectTaken();
}

TEST_F(MakerDllWriteTest, AWriteThePrinterTakesOnlyInPartFails) {
  const auto cut = Prepare('f');
  std::uint32_t moved = 0;
  EXPECT_FALSE(pipe_->WriteWithin(cut.data(), 4, 5000, moved));
  ExpectTaken();
}

TEST_F(MakerDllWriteTest, TheReadPipeIsNoWritePipe) {
  std::array<char, kUsbInfoBufferSize> identification{};
  std::array<char, kUsbInfoBufferSize> name{};
  ASSERT_NE(library_->UsbGetDeviceInfo(0, UsbInfoBuffer(identification), UsbInfoBuffer(name)), 0);
  auto read = library_->UsbOpenBulk3(kReadPipeName, name.data());
  ASSERT_NE(read, nullptr);
  const auto command = Prepare('p');
  std::uint32_t moved = 0;
  EXPECT_FALSE(read->Write(command.data(), 4, moved));
}

}  // namespace
}  // namespace qj
