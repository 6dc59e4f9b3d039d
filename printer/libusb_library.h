#pragma once

#include <cstdint>
#include <memory>

#include "platform/usb_library.h"

namespace qj {

// Every bulk transfer ends after this long at the latest; a transfer that runs
// into it is a failed transfer.
inline constexpr unsigned kUsbTransferTimeoutMs = 5000;

// The USB library on libusb-1.0, for real printers.
//
// - UsbGetDeviceNum takes a fresh snapshot of the connected devices, which
//   UsbGetDeviceInfo answers from (an index outside it gives 0).
// - Identification text "USB\VID_xxxx&PID_xxxx\" and the serial string, or
//   the port path when the serial cannot be read. Only devices with the
//   printer's identifiers are opened to read it.
// - Device name "usb:<bus>-<port>.<port>...", so a printer that re-enumerates
//   on the same port keeps its name.
// - "PIPE01" and "PIPE02" are the bulk OUT and IN endpoints of the interface
//   ChooseBulkPipes picks. Both pipes of a device share one device handle; the
//   interface is claimed (the kernel's driver detached) with the first pipe and
//   released, the handle closed, with the last.
// - Every transfer is bounded by kUsbTransferTimeoutMs; a timed-out or stalled
//   endpoint has its halt cleared before its next use; once the device is gone
//   every call on its pipes fails at once.
class LibusbLibrary final : public UsbLibrary {
 public:
  // The built-in identifiers of the printer.
  LibusbLibrary();
  LibusbLibrary(std::uint16_t vendorId, std::uint16_t productId);
  LibusbLibrary(const LibusbLibrary&) = delete;
  LibusbLibrary& operator=(const LibusbLibrary&) = delete;
  ~LibusbLibrary() override;

  // False when libusb could not be initialised; every call then reports no
  // device and opens nothing.
  bool IsAvailable() const;

  int UsbGetDeviceNum() override;
  int UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) override;
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qj
