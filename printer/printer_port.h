#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/usb_library.h"
#include "printer/printer_commands.h"

namespace qj {

// Values of PrinterPort::lastError (and, copied, of StatusSession::lastError).
inline constexpr std::int32_t kPortWrongState = 1;        // a pipe closed, or already open
inline constexpr std::int32_t kPortOpenFailed = 100;      // a pipe could not be opened
inline constexpr std::int32_t kPortTransferFailed = 101;  // a transfer failed or was short

// Pipe numbers of IsPipeOpen.
inline constexpr int kWritePipe = 0;
inline constexpr int kReadPipe = 1;

// The printer's USB identifiers, fixed when the tool is built.
std::uint16_t BuiltInVendorId();
std::uint16_t BuiltInProductId();

// Reads the vendor and product identifiers from a device's identification
// text: the first "USB\" in it (case does not matter) must be followed by
// "VID_", one to four hexadecimal digits, "&PID_" and one to four more.
// Only the first 255 characters of the text count, and the text ends at its
// first zero byte; text may be null (false). The pointer form never reads
// beyond the 255th character, so it accepts an unterminated buffer of 255
// bytes or more.
bool ParseUsbId(const char* text, std::uint16_t& vendorId, std::uint16_t& productId);
bool ParseUsbId(std::string_view text, std::uint16_t& vendorId, std::uint16_t& productId);

// One connection to one printer: finds the connected printers of the model
// through a UsbLibrary, opens one of them as a write pipe and a read pipe and
// moves bytes over them. The printer's commands are members too. Operations
// report failure through their result and keep the reason in lastError(),
// which a success never resets (only a successful OpenPrinter sets it to 0).
//
// Construction over a backend:
//   qj::MonotonicClock clock;
//   qj::LibusbLibrary usb;             // or the emulator, or a test fake
//   qj::PrinterPort port(usb, clock);  // the built-in identifiers
//   if (port.EnumeratePrinters() > 0 && port.OpenPrinter(0)) { ... }
// The library and the clock must outlive the port. All pauses of the port,
// its commands and the status session go through the clock.
class PrinterPort {
 public:
  PrinterPort(UsbLibrary& usb, Clock& clock);
  PrinterPort(UsbLibrary& usb, Clock& clock, std::uint16_t vendorId, std::uint16_t productId);
  PrinterPort(const PrinterPort&) = delete;
  PrinterPort& operator=(const PrinterPort&) = delete;
  // Closes any open pipe.
  virtual ~PrinterPort();

  // Rebuilds deviceList() from the library's devices whose identification
  // text carries this port's identifiers, in the library's order, and returns
  // their number. Opens nothing.
  int EnumeratePrinters();
  // Takes another port's list instead of enumerating: a port of its own for
  // each printer updated beside others, opened by its index in the run's
  // one enumeration.
  void UseDeviceList(std::vector<std::string> deviceList) { deviceList_ = std::move(deviceList); }
  // Opens both pipes of deviceList()[index]. False with lastError 1 when a
  // pipe is already open (the open pipes stay) or the index is not below the
  // list's size; false with 100 when either pipe fails to open (none stays
  // open); true sets lastError to 0.
  bool OpenPrinter(std::uint32_t index);
  // Closes whichever pipes are open; always succeeds.
  void ClosePrinter();
  // Tells the library that the run is done with deviceList()[index]: a
  // printer that is only read is given back to its system driver.
  void LetGoOfPrinter(std::uint32_t index);
  // kWritePipe or kReadPipe; any other number is false.
  bool IsPipeOpen(int pipe) const;

  // One synchronous transfer of count bytes; returns the bytes moved. With the
  // pipe closed: 0 and lastError 1. A failed transfer: 0 and lastError 101;
  // a short one: the bytes moved and 101. A count above INT32_MAX, which the
  // result cannot express, a null buffer with a nonzero count, or a backend
  // that claims to have moved more than asked is a failed transfer (0, 101).
  std::int32_t WriteData(const std::uint8_t* data, std::uint32_t count);
  std::int32_t ReadData(std::uint8_t* data, std::uint32_t count);

  // While one exists, every WriteData is bounded by what is left of limitMs
  // since start on the port's clock (at least 1 ms), instead of the pipe's
  // own bound: the image transfer sets one for each image. Nothing else of
  // the port changes.
  class WriteDeadline {
   public:
    WriteDeadline(PrinterPort& port, std::uint32_t start, std::uint32_t limitMs);
    WriteDeadline(const WriteDeadline&) = delete;
    WriteDeadline& operator=(const WriteDeadline&) = delete;
    ~WriteDeadline();

   private:
    PrinterPort& port_;
  };

  // The command set. Each writes one frame through WriteData and is true only
  // when all of it went out; the reason of a failure is in lastError.
  bool CmdEnterLoaderMode();  // 1B 66 67 00
  bool CmdResetLoaderMode();  // 1B 66 72 00
  // 1B 66 65 L and 1B 66 74 L, then a pause of 100 ms. A kind outside
  // ImageKind's four values is false at once: nothing sent, lastError kept.
  bool CmdPrepareImage(ImageKind kind);
  bool CmdStartImage(ImageKind kind);
  // 1B 56 S 00; the report is read by the next operation (ReadVersionReport
  // for kReportVersion).
  bool CmdRequestReport(std::uint8_t selector);
  // Reads exactly the 48-byte version report. A transfer that does not give
  // 48 bytes leaves report untouched; a report whose first bytes are not
  // 23 2E 00 leaves it all zero and lastError as it was.
  bool ReadVersionReport(VersionReport& report);

  std::int32_t lastError() const { return lastError_; }
  const std::vector<std::string>& deviceList() const { return deviceList_; }
  std::uint16_t vendorId() const { return vendorId_; }
  std::uint16_t productId() const { return productId_; }
  // The status session polls and pauses on the port's clock.
  Clock& clock() { return clock_; }

 private:
  template <typename Move>
  std::int32_t Transfer(PipeHandle* pipe, bool haveBuffer, std::uint32_t count, Move move);
  bool SendCommand(const CommandFrame& frame);
  bool SendImageCommand(std::uint8_t letter, ImageKind kind);

  UsbLibrary& usb_;
  Clock& clock_;
  std::int32_t lastError_ = 0;
  std::unique_ptr<PipeHandle> writeHandle_;  // "PIPE01"; null while closed
  std::unique_ptr<PipeHandle> readHandle_;   // "PIPE02"; null while closed
  std::uint16_t vendorId_;
  std::uint16_t productId_;
  std::vector<std::string> deviceList_;
  struct Deadline {
    std::uint32_t start;
    std::uint32_t limitMs;
  };
  std::optional<Deadline> writeDeadline_;
};

}  // namespace qj
