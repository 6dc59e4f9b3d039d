#pragma once

#include <memory>

#include "platform/console.h"
#include "platform/usb_library.h"

namespace qj {

// The USB library through which the tool reaches real printers: the
// printer maker's QJUsbPuIf.dll on Windows, libusb-1.0 on Linux, whose
// diagnostics go to the operator's lines of console.
std::unique_ptr<UsbLibrary> MakeSystemUsbLibrary(Console& console);

}  // namespace qj
