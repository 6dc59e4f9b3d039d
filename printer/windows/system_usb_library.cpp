#include "printer/system_usb_library.h"

#include "printer/maker_dll_library.h"

namespace qj {

std::unique_ptr<UsbLibrary> MakeSystemUsbLibrary(Console&) { return std::make_unique<MakerDllLibrary>(); }

}  // namespace qj
