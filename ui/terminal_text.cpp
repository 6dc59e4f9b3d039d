#include "ui/terminal_text.h"

#include <algorithm>

namespace qj {
namespace {

// Bytes of the character that starts with lead, in the codeset.
std::size_t CharacterLength(unsigned char lead, std::string_view codeset) {
  if (lead < 0x80) return 1;
  if (codeset == "EUC-JP") {
    if (lead == 0x8F) return 3;  // JIS X 0212
    return lead == 0x8E || lead >= 0xA1 ? 2 : 1;
  }
  if (codeset == "SHIFT_JIS" || codeset == "CP932") {
    // Half-width katakana, 0xA1 to 0xDF, are single bytes and so get 1.
    return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
  }
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;  // a stray continuation byte stands alone
}

}  // namespace

std::string FitToColumns(std::string_view text, std::size_t columns, std::string_view codeset) {
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // A character cut off at the end of text would claim more bytes than are left; the minimum
    // keeps at within text.
    const std::size_t length = std::min(CharacterLength(lead, codeset), text.size() - at);
    const std::size_t width = lead < 0x80 ? 1 : 2;
    // With 5 columns, two wide characters use 4 and a third would need 6, so the cut falls after
    // the second.
    if (used + width > columns) break;
    used += width;
    at += length;
  }
  return std::string(text.substr(0, at));
}

}  // namespace qj
