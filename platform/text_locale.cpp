/*
 * Derives language and character set from locale variables. The first non-empty value decides
 * both, and its codeset spelling is reduced to a key so that variants map to one name.
 */
#include "platform/text_locale.h"

namespace qj {

std::string NormalizedCodesetKey(std::string_view codeset) {
  std::string key;
  for (char c : codeset) {
    if (c >= 'A' && c <= 'Z') key += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
  }
  return key;
}

namespace {

std::string CodesetOf(std::string_view localeName, bool japanese) {
  const std::size_t dot = localeName.find('.');
  if (dot == std::string_view::npos) return japanese ? "EUC-JP" : "UTF-8";
  std::string_view codeset = localeName.substr(dot + 1);
  // Drops a modifier: "eucJP@x" leaves "eucJP". Without '@', find gives npos and the whole text
  // stays.
  codeset = codeset.substr(0, codeset.find('@'));
  const std::string key = NormalizedCodesetKey(codeset);
  if (key == "utf8") return "UTF-8";
  if (key == "eucjp" || key == "ujis") return "EUC-JP";
  if (key == "sjis" || key == "shiftjis" || key == "pck") return "SHIFT_JIS";
  if (key == "cp932" || key == "windows31j" || key == "mskanji") return "CP932";
  // A dot with nothing after it, as in "ja_JP.", gives UTF-8 even for Japanese, unlike a name
  // without a dot.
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
  // With no variable set, chosen is empty, which gives a non-Japanese locale in UTF-8.
  locale.japanese = chosen.size() >= 2 && chosen.substr(0, 2) == "ja";
  locale.codeset = CodesetOf(chosen, locale.japanese);
  return locale;
}

}  // namespace qj
