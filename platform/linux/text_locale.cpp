#include "platform/text_locale.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qj {
namespace {

std::string NormalizedCodesetKey(std::string_view codeset) {
  std::string key;
  for (char c : codeset) {
    if (c >= 'A' && c <= 'Z') key += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
  }
  return key;
}

std::string CodesetOf(std::string_view localeName, bool japanese) {
  const std::size_t dot = localeName.find('.');
  if (dot == std::string_view::npos) return japanese ? "EUC-JP" : "UTF-8";
  std::string_view codeset = localeName.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  const std::string key = NormalizedCodesetKey(codeset);
  if (key == "utf8") return "UTF-8";
  if (key == "eucjp" || key == "ujis") return "EUC-JP";
  if (key == "sjis" || key == "shiftjis" || key == "pck") return "SHIFT_JIS";
  if (key == "cp932" || key == "windows31j" || key == "mskanji") return "CP932";
  if (codeset.empty()) return "UTF-8";
  return std::string(codeset);
}

}  // namespace

TextLocale TextLocaleFromEnvironmentValues(const char* lcAll, const char* lcMessages,
                                           const char* lang) {
  std::string_view chosen;
  for (const char* v : {lcAll, lcMessages, lang}) {
    if (v != nullptr && *v != '\0') {
      chosen = v;
      break;
    }
  }
  TextLocale locale;
  locale.japanese = chosen.size() >= 2 && chosen.substr(0, 2) == "ja";
  locale.codeset = CodesetOf(chosen, locale.japanese);
  return locale;
}

TextLocale CurrentTextLocale() {
  return TextLocaleFromEnvironmentValues(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                         std::getenv("LANG"));
}

std::string ConvertFromUtf8(std::string_view utf8, const std::string& codeset) {
  if (NormalizedCodesetKey(codeset) == "utf8") return std::string(utf8);
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  if (ascii) return std::string(utf8);

  iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string input(utf8);
  std::vector<char> output(input.size() * 4 + 16);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char* out = output.data();
  std::size_t outLeft = output.size();
  const std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1) || inLeft != 0) return std::string(utf8);
  return std::string(output.data(), output.size() - outLeft);
}

}  // namespace qj
