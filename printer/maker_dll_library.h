#pragma once

#include <memory>

#include "platform/usb_library.h"

namespace qj {

class TransferWatchdog;

// The USB library of the Windows build: the printer maker's QJUsbPuIf.dll,
// imported by name (platform/windows/qj_usb_puif.h).
//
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
  MakerDllLibrary();
  MakerDllLibrary(const MakerDllLibrary&) = delete;
  MakerDllLibrary& operator=(const MakerDllLibrary&) = delete;
  ~MakerDllLibrary() override;

  int UsbGetDeviceNum() override;
  int UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) override;
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override;

 private:
  std::shared_ptr<TransferWatchdog> watchdog_;
};

}  // namespace qj
