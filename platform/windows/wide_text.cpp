/*
 * Maps codeset names to Windows code pages and converts between UTF-8, UTF-16 and those pages.
 * Each conversion calls the API twice, first to measure and validate, then to fill a string of
 * exactly that size.
 */
#include "platform/windows/wide_text.h"

#include <charconv>

#include "platform/text_locale.h"
#include "platform/windows/windows_api.h"

namespace qj {

std::optional<unsigned> CodePageOf(std::string_view codeset) {
  const std::string key = NormalizedCodesetKey(codeset);
  if (key == "utf8") return CP_UTF8;
  if (key == "shiftjis" || key == "sjis" || key == "cp932") return 932u;
  if (key == "eucjp") return 20932u;
  if (key.size() > 2 && key.compare(0, 2, "cp") == 0) {
    unsigned page = 0;
    const char* first = key.data() + 2;
    const char* last = key.data() + key.size();
    const auto [end, ec] = std::from_chars(first, last, page);
    // The number must fill the rest of the name and be a code page installed here, so "cp932x" or
    // an overflowing number is unknown.
    if (ec == std::errc() && end == last && IsValidCodePage(page)) return page;
  }
  return std::nullopt;
}

std::optional<std::wstring> WideFromUtf8(std::string_view utf8) {
  // The API treats a length of 0 as an error, so empty text is answered before it.
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n);
  return wide;
}

std::optional<std::string> NarrowFromWide(std::wstring_view wide, unsigned codePage, bool replaceMissing) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  // The UTF code pages take neither the flag nor the default-character test.
  const bool utf = codePage == CP_UTF8 || codePage == CP_UTF7;
  // Without this flag Windows may put a similar-looking character in place of a missing one and
  // not count it as missing.
  const DWORD flags = utf || replaceMissing ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultOut = utf || replaceMissing ? nullptr : &usedDefault;
  const int n = WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, usedDefaultOut);
  // The measuring call already tells whether a character was missing. With replaceMissing
  // usedDefault stays FALSE, so the text goes through.
  if (n <= 0 || usedDefault) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), size, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

}  // namespace qj
