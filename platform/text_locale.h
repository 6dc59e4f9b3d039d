#pragma once

#include <string>
#include <string_view>

namespace qj {

// The user's language and the character set in which texts are written.
struct TextLocale {
  bool japanese = false;
  // "UTF-8", "EUC-JP", "SHIFT_JIS", "CP932", a Windows code page as "CP<n>",
  // or the codeset as the environment wrote it.
  std::string codeset = "UTF-8";
};

// The locale that environment values select: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty decides. A value starting
// with "ja" selects Japanese. The character set is the codeset part of that
// value ("ja_JP.UTF-8", "ja_JP.eucJP", "ja_JP.SJIS"); without one, a
// Japanese locale uses EUC-JP, the system's default for it.
TextLocale TextLocaleFromEnvironmentValues(const char* lcAll, const char* lcMessages,
                                           const char* lang);

// The user's locale. Linux: from the environment, as above. Windows: the
// thread's user-interface language and the ANSI code page.
TextLocale CurrentTextLocale();

// utf8 converted to codeset. A text that cannot be converted (an unknown
// codeset, a character the codeset lacks) is returned unchanged.
std::string ConvertFromUtf8(std::string_view utf8, const std::string& codeset);

// A codeset name reduced to lower-case letters and digits ("Shift_JIS" gives
// "shiftjis"), for comparing names.
std::string NormalizedCodesetKey(std::string_view codeset);

}  // namespace qj
