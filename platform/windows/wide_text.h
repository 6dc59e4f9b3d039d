#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qj {

// Conversions between the narrow character sets and the UTF-16 of the
// Windows API, for the platform layer's Windows files.

// The Windows code page of a codeset name: "UTF-8", "CP<n>", "SHIFT_JIS" and
// "CP932" (932), "EUC-JP" (20932); nullopt for a name it does not know.
std::optional<unsigned> CodePageOf(std::string_view codeset);

// nullopt when the bytes are not valid UTF-8.
std::optional<std::wstring> WideFromUtf8(std::string_view utf8);

// The text in codePage. A character that the code page lacks gives nullopt,
// or, with replaceMissing, the code page's default character ('?').
std::optional<std::string> NarrowFromWide(std::wstring_view wide, unsigned codePage,
                                          bool replaceMissing = false);

}  // namespace qj
