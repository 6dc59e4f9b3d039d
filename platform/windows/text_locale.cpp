/*
 * Reports the thread's UI language and the ANSI code page, and converts UTF-8 into a named codeset
 * by way of UTF-16.
 */
#include "platform/text_locale.h"

#include "platform/windows/windows_api.h"
#include "platform/windows/wide_text.h"

namespace qj {

TextLocale CurrentTextLocale() {
  TextLocale locale;
  locale.japanese = PRIMARYLANGID(GetThreadUILanguage()) == LANG_JAPANESE;
  locale.codeset = "CP" + std::to_string(GetACP());
  return locale;
}

std::string ConvertFromUtf8(std::string_view utf8, const std::string& codeset) {
  const auto codePage = CodePageOf(codeset);
  // An unknown codeset, invalid UTF-8 or a character the code page lacks returns the input bytes
  // unchanged, never a partial conversion.
  if (!codePage || *codePage == CP_UTF8) return std::string(utf8);
  const auto wide = WideFromUtf8(utf8);
  if (!wide) return std::string(utf8);
  const auto converted = NarrowFromWide(*wide, *codePage);
  return converted ? *converted : std::string(utf8);
}

}  // namespace qj
