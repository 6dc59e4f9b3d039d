/*
 * Two byte-by-byte filters share one test for control bytes: one spells such bytes out, so its
 * text can grow, the other overwrites them and keeps the length.
 */
#include "platform/outside_text.h"

namespace qj {
namespace {

bool IsControl(unsigned char b) { return b < 0x20 || b == 0x7F; }

}  // namespace

std::string EscapeForTerminal(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\\') {
      out += "\\\\";
    } else if (!IsControl(b) && b < 0x80) {
      out += c;
    } else {
      out += "\\x";
      // High digit first and two digits for each byte: 0x1B comes out as \x1B.
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

std::string ReplaceControls(std::string_view text, char replacement, bool asciiOnly) {
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (IsControl(b) || (asciiOnly && b > 0x7F)) c = replacement;
  }
  return out;
}

}  // namespace qj
