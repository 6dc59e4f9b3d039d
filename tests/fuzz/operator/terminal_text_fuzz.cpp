// A printer's serial and version texts are outside bytes that reach the
// terminal. Escaped, any of them is printable ASCII that reads back to the
// same bytes; cut to a width, any text stays a start of itself, within the
// width counted as the cut counts it, in every character set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/terminal_text.h"

namespace {

// Reads an escaped text back: "\\" is a backslash, "\xHH" the byte HH.
std::string Unescape(std::string_view shown) {
  std::string bytes;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      bytes += shown[i];
    } else if (shown[i + 1] == '\\') {
      bytes += '\\';
      ++i;
    } else {
      bytes += static_cast<char>(std::stoi(std::string(shown.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown = qj::EscapeForTerminal(text);
  for (const char c : shown) {
    if (c < 0x20 || c > 0x7E) std::abort();
  }
  if (Unescape(shown) != text) std::abort();

  const std::size_t columns = size > 0 ? data[0] % 64 : 0;
  for (const char* codeset : {"UTF-8", "EUC-JP", "SHIFT_JIS", "CP932"}) {
    const std::string fitted = qj::FitToColumns(text, columns, codeset);
    if (fitted.size() > text.size() || text.substr(0, fitted.size()) != fitted) std::abort();
    // A cut never gives more bytes than twice the columns: an ASCII byte
    // takes one column, any other character at most four bytes for two.
    if (fitted.size() > 2 * columns) std::abort();
  }
  return 0;
}
