// Settings file text is outside input: any bytes must parse without a crash,
// and the integer reader must agree with the text reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/private_profile.h"

namespace {

// A value without a leading number converts to nothing but 0 or the
// default (an empty one): the settings' typo rule relies on it.
void CheckLeadingNumber(std::string_view value) {
  const int n = qj::ParseProfileInt(value, 10);
  if (!qj::HasLeadingNumber(value) && n != 0 && n != 10) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"LogFilePath", "LoaderTimer", "ResetTimer", ""}) {
    const auto value = qj::FindProfileValue(content, "Main", key);
    if (value) {
      CheckLeadingNumber(*value);
      if (value->size() > content.size()) std::abort();
    }
  }
  CheckLeadingNumber(content);
  return 0;
}
