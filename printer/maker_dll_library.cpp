#include "printer/maker_dll_library.h"

#include "platform/windows/qj_usb_puif.h"
#include "platform/windows/windows_api.h"
#include "printer/windows/transfer_watchdog.h"

namespace qj {

namespace {

class MakerDllPipe final : public PipeHandle {
 public:
  MakerDllPipe(HANDLE handle, std::shared_ptr<TransferWatchdog> watchdog)
      : handle_(handle), watchdog_(std::move(watchdog)) {}
  MakerDllPipe(const MakerDllPipe&) = delete;
  MakerDllPipe& operator=(const MakerDllPipe&) = delete;
  ~MakerDllPipe() override { CloseHandle(handle_); }

  bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    return WriteWithin(data, count, kUsbTransferTimeoutMs, moved);
  }

  bool WriteWithin(const std::uint8_t* data, std::uint32_t count, std::uint32_t timeoutMs,
                   std::uint32_t& moved) override {
    DWORD n = 0;
    const bool ok = watchdog_->Run(timeoutMs, [&] { return WriteFile(handle_, data, count, &n, nullptr) != FALSE; });
    moved = n;
    return ok;
  }

  bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    DWORD n = 0;
    const bool ok = watchdog_->Run(kUsbTransferTimeoutMs, [&] { return ReadFile(handle_, data, count, &n, nullptr) != FALSE; });
    moved = n;
    return ok;
  }

 private:
  HANDLE handle_;
  std::shared_ptr<TransferWatchdog> watchdog_;
};

}  // namespace

MakerDllLibrary::MakerDllLibrary() : watchdog_(std::make_shared<TransferWatchdog>()) {}

MakerDllLibrary::~MakerDllLibrary() = default;

int MakerDllLibrary::UsbGetDeviceNum() { return ::UsbGetDeviceNum(); }

int MakerDllLibrary::UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) {
  return ::UsbGetDeviceInfo(index, identification.data(), deviceName.data());
}

std::unique_ptr<PipeHandle> MakerDllLibrary::UsbOpenBulk3(const char* pipeName, const char* deviceName) {
  HANDLE handle = ::UsbOpenBulk3(pipeName, deviceName);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return nullptr;
  return std::make_unique<MakerDllPipe>(handle, watchdog_);
}

}  // namespace qj
