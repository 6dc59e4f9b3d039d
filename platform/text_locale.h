#pragma once

#include <string>
#include <string_view>

namespace qj {

// The user's language and character set, as the environment gives them:
// the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides.
// A value starting with "ja" selects Japanese. The character set is the
// codeset part of that value ("ja_JP.UTF-8", "ja_JP.eucJP", "ja_JP.SJIS");
// without one, a Japanese locale uses EUC-JP, the system's default for it.
struct TextLocale {
  bool japanese = false;
  // An iconv encoding name: "UTF-8", "EUC-JP", "SHIFT_JIS", "CP932" or the
  // codeset as the environment wrote it.
  std::string codeset = "UTF-8";
};

TextLocale TextLocaleFromEnvironmentValues(const char* lcAll, const char* lcMessages,
                                           const char* lang);
TextLocale CurrentTextLocale();

// utf8 converted to codeset. A text that cannot be converted (an unknown
// codeset, a character the codeset lacks) is returned unchanged.
std::string ConvertFromUtf8(std::string_view utf8, const std::string& codeset);

}  // namespace qj
