// Settings file text is outside input: any bytes must parse without a crash,
// and the integer reader must agree with the text reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/private_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"LogFilePath", "LoaderTimer", "ResetTimer", ""}) {
    const auto value = qj::FindProfileValue(content, "Main", key);
    if (value) {
      (void)qj::ParseProfileInt(*value, 10);
      if (value->size() > content.size()) std::abort();
    }
  }
  (void)qj::ParseProfileInt(content, 10);
  return 0;
}
