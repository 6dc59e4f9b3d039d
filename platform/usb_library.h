#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace qj {

// The printer maker's USB access library as the tool uses it: the three calls
// it makes, and the pipe handles they hand out. Backends: the maker's own
// QJUsbPuIf.dll on Windows, libusb-1.0 for real printers on Linux, the printer
// emulator for tests.

// One open pipe of a device, the stand-in for a file handle that the
// platform's synchronous ReadFile / WriteFile accept. Destroying it closes it.
class PipeHandle {
 public:
  virtual ~PipeHandle() = default;

  // Synchronous write. Returns false when the transfer failed; moved then
  // holds the bytes that did go out (0 when unknown). Every backend bounds the
  // time a call can take.
  virtual bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) = 0;
  // The same write, bounded by timeoutMs (at least 1) instead of the
  // backend's own bound for commands: image data is bounded by what is left
  // of the image's time limit, since a printer may hold a block for seconds
  // while it writes its flash. A backend whose writes have no bound of their
  // own to replace may keep this default.
  virtual bool WriteWithin(const std::uint8_t* data, std::uint32_t count, std::uint32_t timeoutMs,
                           std::uint32_t& moved) {
    (void)timeoutMs;
    return Write(data, count, moved);
  }
  // Synchronous read of up to count bytes, with the same rules.
  virtual bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) = 0;
  // The system's or the backend's own code for how the last transfer ended
  // (GetLastError after a failed ReadFile/WriteFile, the libusb result),
  // 0 for a success or when the backend keeps none. Only for recordings and
  // diagnostics: the tool's decisions never depend on it.
  virtual std::int32_t LastError() const { return 0; }
};

// Commands and reports end after this long at the latest, in every backend; a
// transfer that runs into it is a failed transfer. Image data has the bound
// its writer gives (PipeHandle::WriteWithin).
inline constexpr unsigned kUsbTransferTimeoutMs = 5000;

// Size of the two text buffers of UsbGetDeviceInfo: at most 255 characters
// and the terminating zero.
inline constexpr std::size_t kUsbInfoBufferSize = 256;
using UsbInfoBuffer = std::span<char, kUsbInfoBufferSize>;

// Pipe names: "PIPE01" is written (bulk OUT), "PIPE02" is read (bulk IN).
inline constexpr const char* kWritePipeName = "PIPE01";
inline constexpr const char* kReadPipeName = "PIPE02";

// Where the system tells of devices that arrive and leave (hot-plug
// notices): what the bench mode waits on between its looks at the bus.
class BusChanges {
 public:
  virtual ~BusChanges() = default;
  // Waits up to ms of real time; true when a device with the printer's
  // identifiers arrived or left since the last call.
  virtual bool WaitForChange(std::uint32_t ms) = 0;
};

class UsbLibrary {
 public:
  virtual ~UsbLibrary() = default;

  // False when the library could not start (no USB support on the system);
  // it then reports no device.
  virtual bool IsAvailable() const { return true; }

  // True when different threads may open and use different printers at the
  // same time, every transfer keeping its own bound. Printers are updated
  // side by side only over a library that says so; over any other they are
  // updated one at a time.
  virtual bool ServesPrintersSideBySide() const { return false; }

  // The run is done with the named device: a backend that keeps a device
  // for the process between its opens (detached from a kernel driver) lets
  // it go, and gives it back to that driver, once its pipes are closed. A
  // later open takes it again. Nothing for a backend that keeps nothing.
  virtual void LetGo(const char* /*deviceName*/) {}

  // Hot-plug notices for the printer's identifiers, where the system gives
  // them; null where it does not (the maker's DLL, the emulator), and the
  // bus is then looked at again and again.
  virtual std::unique_ptr<BusChanges> NoticeBusChanges() { return nullptr; }

  // Number of devices the library can report; indexes 0 to this number minus
  // one are valid for UsbGetDeviceInfo. 0 or less means none.
  virtual int UsbGetDeviceNum() = 0;

  // Fills the caller's zero-filled buffers with zero-terminated texts of at
  // most 255 characters: the identification text, which carries
  // "USB\VID_xxxx&PID_xxxx", and the device name that UsbOpenBulk3 accepts.
  // Nonzero on success.
  virtual int UsbGetDeviceInfo(int index, UsbInfoBuffer identification,
                               UsbInfoBuffer deviceName) = 0;

  // Opens the named pipe of the named device; null is the invalid handle.
  virtual std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName,
                                                   const char* deviceName) = 0;
};

}  // namespace qj
