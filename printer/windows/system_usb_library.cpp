#include "printer/system_usb_library.h"

#include "printer/maker_dll_library.h"

namespace qj {

std::unique_ptr<UsbLibrary> MakeSystemUsbLibrary(Console& console) {
  // Why the maker's DLL cannot be used goes where the operator's lines go.
  return std::make_unique<MakerDllLibrary>([&console](const std::string& line) { console.ErrLine(line); });
}

}  // namespace qj
