#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/usb_library.h"

namespace qj {

class TransferWatchdog;

// The USB library of the Windows build: the printer maker's QJUsbPuIf.dll,
// imported by name (platform/windows/qj_usb_puif.h) and delay-loaded.
//
// - Before the first call the library loads the DLL itself, by the same name
//   and search as the system's loader, and looks for the three functions.
//   A DLL that cannot be loaded (absent, of the other bitness, broken) or
//   lacks a function makes the library unavailable: it reports no device,
//   as a USB library that cannot start does, and says why once through the
//   problem callback. Only a DLL found whole is ever called.
// - UsbGetDeviceNum and UsbGetDeviceInfo are passed through as they are.
// - UsbOpenBulk3's handle is read and written with the platform's synchronous
//   ReadFile and WriteFile and closed with CloseHandle. A handle that is
//   INVALID_HANDLE_VALUE or null is no pipe.
// - The library does not say whether its handles end a transfer that the
//   printer never completes. So that no transfer can hang the tool, each one
//   is cancelled (CancelSynchronousIo) once it has taken its bound, and then
//   fails like any failed transfer: kUsbTransferTimeoutMs for commands and
//   reports, the bound WriteWithin is given for image data, as with libusb.

class MakerDllLibrary final : public UsbLibrary {
 public:
  // problem gets one line when the DLL cannot be used; null for none.
  explicit MakerDllLibrary(std::function<void(const std::string&)> problem = nullptr);
  MakerDllLibrary(const MakerDllLibrary&) = delete;
  MakerDllLibrary& operator=(const MakerDllLibrary&) = delete;
  ~MakerDllLibrary() override;

  // Loads the DLL on the first call of any operation.
  bool IsAvailable() const override;
  int UsbGetDeviceNum() override;
  int UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) override;
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override;

 private:
  std::function<void(const std::string&)> problem_;
  mutable std::once_flag loadOnce_;
  mutable bool loaded_ = false;
  std::shared_ptr<TransferWatchdog> watchdog_;
};

}  // namespace qj
