// Identification texts come from the USB library and, behind it, from the
// devices: any bytes must parse without reading beyond 255 characters, both
// forms must agree, and a text the backend builds must parse back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "printer/printer_port.h"
#include "printer/usb_device_naming.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  const bool viewResult = qj::ParseUsbId(text, vid, pid);

  // The pointer form over a buffer holding exactly the bytes given: left
  // unterminated when it has 255 bytes or more, which the parser must cope with.
  const std::size_t held = size >= 255 ? 255 : size + 1;
  auto buffer = std::make_unique<char[]>(held);
  std::memset(buffer.get(), 0, held);
  if (size > 0) std::memcpy(buffer.get(), data, held < size ? held : size);
  std::uint16_t vid2 = 0;
  std::uint16_t pid2 = 0;
  const bool pointerResult = qj::ParseUsbId(buffer.get(), vid2, pid2);
  if (viewResult != pointerResult || vid != vid2 || pid != pid2) std::abort();

  if (size >= 4) {
    const auto builtVid = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const auto builtPid = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    const std::string built = qj::BuildIdentificationText(builtVid, builtPid, text.substr(4));
    if (built.size() > 255) std::abort();
    std::uint16_t v = 0;
    std::uint16_t p = 0;
    if (!qj::ParseUsbId(built.c_str(), v, p) || v != builtVid || p != builtPid) std::abort();
  }
  return 0;
}
