/*
 * Builds the libusb-backed library for the built-in printer identifiers; its diagnostic lines go
 * to console by reference, so console must outlive the library.
 */
#include "printer/system_usb_library.h"

#include <cstdlib>

#include "printer/libusb_library.h"
#include "printer/printer_port.h"

namespace qj {

std::unique_ptr<UsbLibrary> MakeSystemUsbLibrary(Console& console) {
  return std::make_unique<LibusbLibrary>(
      BuiltInVendorId(), BuiltInProductId(),
      UsbDiagnostics([&console](const std::string& line) { console.ErrLine(line); },
                     TraceRequested(std::getenv("DLQJ417_DEBUG"))));
}

}  // namespace qj
