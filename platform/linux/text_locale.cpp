/*
 * Reads the user's locale from the environment and converts UTF-8 text to a codeset through iconv.
 */
#include "platform/text_locale.h"

#include <iconv.h>

#include <cstdlib>
#include <vector>

namespace qj {

TextLocale CurrentTextLocale() {
  return TextLocaleFromEnvironmentValues(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                         std::getenv("LANG"));
}

std::string ConvertFromUtf8(std::string_view utf8, const std::string& codeset) {
  if (NormalizedCodesetKey(codeset) == "utf8") return std::string(utf8);
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  // Plain ASCII skips iconv, so it comes back unchanged even for a codeset iconv does not know.
  if (ascii) return std::string(utf8);

  iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string input(utf8);
  // Four output bytes for each input byte, plus 16: three bytes of input get 28.
  std::vector<char> output(input.size() * 4 + 16);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char* out = output.data();
  std::size_t outLeft = output.size();
  const std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  // A failure midway discards what was converted, so the caller does not get a half-converted
  // text.
  if (rc == static_cast<std::size_t>(-1) || inLeft != 0) return std::string(utf8);
  return std::string(output.data(), output.size() - outLeft);
}

}  // namespace qj
