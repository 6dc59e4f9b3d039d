#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/usb_library.h"

namespace qj {

// --record=FILE: the USB library usb, its calls written to path from now on
// (printer/usb_call_recorder.h), the first line naming this program's
// version and carried images. Null, with why, when path cannot be written;
// a later failure to write is said once on standard error and the run goes
// on unrecorded.
std::unique_ptr<UsbLibrary> RecordUsbCalls(std::unique_ptr<UsbLibrary> usb, Clock& clock, const std::string& path,
                                           Console& console, std::string& why);

}  // namespace qj
