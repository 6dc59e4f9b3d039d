#pragma once

#include <cstdint>
#include <memory>

#include "platform/usb_library.h"
#include "printer/usb_diagnostics.h"

namespace qj {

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
//   ChooseBulkPipes picks. Both pipes of a device share one device handle.
// - A printer is held from its first open in the process until the library
//   goes (or LetGo), closing its pipes releases nothing: the interface stays claimed
//   between two phases, so neither the kernel's printer driver nor another
//   program can take the printer in between. A bound kernel driver is
//   detached once, when the interface is claimed, and given back when the
//   library goes. A printer that re-enumerates is a new device: it is opened
//   (and its driver, bound again by the kernel, detached) anew.
// - Commands and reports are bounded by kUsbTransferTimeoutMs, image data by
//   the bound of WriteWithin. A short completion reports the bytes it moved.
//   Only an endpoint that stalled has its halt cleared, before its next use;
//   once the device is gone every call on its pipes fails at once.
// - Every failure at the USB level is told to the operator through the
//   UsbDiagnostics (standard error, with the device, the libusb error and
//   what to do); with DLQJ417_DEBUG=1 every transfer is traced there too.
//   Nothing goes into the log. LIBUSB_DEBUG works as libusb defines it.
// - Threads may use the library at the same time, each with its own
//   printers: the list of devices and the held printers are shared under a
//   lock; transfers on different printers run side by side. Each held
//   printer has a libusb context of its own, so that the thread moving its
//   data handles its events alone and never waits for another printer's.
class LibusbLibrary final : public UsbLibrary {
 public:
  // The diagnostics go where the caller says: the console's queue of lines
  // for standard error in the program (MakeSystemUsbLibrary).
  LibusbLibrary(std::uint16_t vendorId, std::uint16_t productId, UsbDiagnostics diagnostics);
  LibusbLibrary(const LibusbLibrary&) = delete;
  LibusbLibrary& operator=(const LibusbLibrary&) = delete;
  // Lets every held printer go: releases its interface and gives it back to
  // the kernel driver it had.
  ~LibusbLibrary() override;

  // False when libusb could not be initialised; every call then reports no
  // device and opens nothing.
  bool IsAvailable() const override;
  bool ServesPrintersSideBySide() const override { return true; }
  // Gives the printer back to its kernel driver now, or as soon as its last
  // open pipe closes.
  void LetGo(const char* deviceName) override;

  // libusb's hot-plug notices where it has them
  // (LIBUSB_CAP_HAS_HOTPLUG), for devices with the printer's identifiers.
  std::unique_ptr<BusChanges> NoticeBusChanges() override;
  int UsbGetDeviceNum() override;
  int UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) override;
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qj
