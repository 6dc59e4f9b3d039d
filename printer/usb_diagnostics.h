#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "printer/debug_trace.h"

namespace qj {

// What the operator can do about a failure at the USB level.
enum class UsbProblem : std::uint8_t {
  kOther,
  kPermissionDenied,  // the device node cannot be opened for lack of rights
  kBusy,              // another program or driver holds the interface
  kGone,              // the device left the bus
};

// One failed USB step of one device, as the libusb backend saw it.
struct UsbFailure {
  std::string deviceName;  // "usb:1-4.2", the bus and port path
  std::string deviceNode;  // "/dev/bus/usb/001/007"; empty when unknown
  std::string step;        // what the backend was doing: "open the device", "write PIPE01", ...
  std::string errorName;   // libusb's name of the error, "LIBUSB_ERROR_ACCESS"
  std::string detail;      // optional: what moved, the bound that ran out
  UsbProblem problem = UsbProblem::kOther;
};

// One transfer, for the trace an operator sends in with a report.
struct UsbTransferTrace {
  std::string deviceName;
  const char* pipe = "";  // "PIPE01" or "PIPE02"
  bool write = true;
  std::uint32_t asked = 0;
  std::uint32_t moved = 0;
  std::string resultName;  // "LIBUSB_SUCCESS", "LIBUSB_ERROR_TIMEOUT", ...
  std::uint32_t elapsedMs = 0;
  std::uint32_t boundMs = 0;
};

// The advice for a problem the operator can act on; empty for the others.
std::string UsbProblemHint(UsbProblem problem);

// "dlqj417: usb:1-4.2 (/dev/bus/usb/001/007): open the device:
// LIBUSB_ERROR_ACCESS: permission denied: ..." as one line without its end.
std::string FormatUsbFailure(const UsbFailure& failure);

// "dlqj417: trace usb:1-4.2 write PIPE01 asked 4096 moved 4096
// LIBUSB_SUCCESS 3 ms (bound 5000 ms)".
std::string FormatUsbTrace(const UsbTransferTrace& trace);

// Where the backend's diagnostics go: lines for the operator, handed to the
// sink (in the program, the console's one writer of standard error), never
// into the log. Failures are always reported (a line equal to
// the one just before it is not repeated); the transfer trace only when
// asked for.
class UsbDiagnostics {
 public:
  using Sink = std::function<void(const std::string& line)>;

  UsbDiagnostics(Sink sink, bool trace) : sink_(std::move(sink)), trace_(trace) {}

  void Report(const UsbFailure& failure);
  bool tracing() const { return trace_; }
  void Trace(const UsbTransferTrace& trace);

 private:
  void Emit(const std::string& line);

  Sink sink_;
  bool trace_;
  // Printers updated side by side report from their own threads; the last
  // failure and the sink are theirs in turn.
  std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
  std::string lastFailure_;
};


}  // namespace qj
