/*
 * Loads a text from the running program's string table in Japanese or US English, as the locale
 * asks, and converts it to the locale's code page. The lookup finds the block of 16 texts, then
 * walks its counted entries to the wanted one.
 */
#include "platform/string_resource.h"

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

namespace qj {
namespace {

constexpr unsigned kStringsPerBlock = 16;

// The text of id in the string block of its language: the resource holds 16
// counted UTF-16 texts, the id's being number id % 16 of block id / 16 + 1.
std::optional<std::wstring> FindStringResource(std::uint32_t id, LANGID language) {
  // Resource ids have 16 bits; a larger one would be cut by the cast to WORD and find another
  // text.
  if (id > 0xFFFF) return std::nullopt;
  HMODULE module = GetModuleHandleW(nullptr);
  // Id 100 lies in block 100 / 16 + 1 = 7, as entry 100 % 16 = 4, so four entries are skipped.
  const auto block = static_cast<WORD>(id / kStringsPerBlock + 1);
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(6) /* RT_STRING */, MAKEINTRESOURCEW(block), language);
  if (found == nullptr) return std::nullopt;
  HGLOBAL loaded = LoadResource(module, found);
  const auto* words = loaded != nullptr ? static_cast<const WCHAR*>(LockResource(loaded)) : nullptr;
  if (words == nullptr) return std::nullopt;
  const DWORD size = SizeofResource(module, found) / sizeof(WCHAR);
  DWORD at = 0;
  for (unsigned i = 0; i < id % kStringsPerBlock; ++i) {
    if (at >= size) return std::nullopt;
    // One word for the count, plus the characters it counts.
    at += 1 + words[at];
  }
  // A zero count marks an id without text. The last test keeps the copy inside the resource.
  if (at >= size || words[at] == 0 || at + 1 + words[at] > size) return std::nullopt;
  return std::wstring(reinterpret_cast<const wchar_t*>(words + at + 1), words[at]);
}

}  // namespace

std::optional<std::string> LoadStringResource(std::uint32_t id, const TextLocale& locale) {
  const LANGID language = locale.japanese ? MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN)
                                          : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  const auto text = FindStringResource(id, language);
  if (!text) return std::nullopt;
  const auto codePage = CodePageOf(locale.codeset);
  // An unknown codeset falls back to the system's ANSI code page, and characters it lacks are
  // replaced instead of losing the whole text.
  return NarrowFromWide(*text, codePage ? *codePage : CP_ACP, true);
}

}  // namespace qj
