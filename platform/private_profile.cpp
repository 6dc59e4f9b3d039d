/*
 * Looks a key up in INI text and gives its value as a string or an int. Both readers load the file
 * afresh and pass its bytes to FindProfileValue; the string reader then cuts the result to the
 * buffer size, and the integer reader hands it to ParseProfileInt. Lookup and number parsing work
 * on text alone, and no state is kept between calls.
 */
#include "platform/private_profile.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/durable_file.h"

namespace qj {
namespace {

// A carriage return counts as blank, so the one left by a CRLF line after the split at '\n' is
// trimmed away.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view StripQuotes(std::string_view v) {
  // At least two characters, so that a lone quote is kept instead of being matched with itself.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view content, std::string_view section,
                                            std::string_view key) {
  const std::string_view wantSection = Trim(section);
  const std::string_view wantKey = Trim(key);
  enum class Where { Before, Inside, After } where = Where::Before;

  while (!content.empty() && where != Where::After) {
    const std::size_t eol = content.find('\n');
    std::string_view line = content.substr(0, eol);
    content = (eol == std::string_view::npos) ? std::string_view{} : content.substr(eol + 1);

    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      // The last ']' closes the name: "[a]b]" names "a]b". A line with '[' but no ']' falls
      // through and is read as a key line.
      const std::size_t close = line.rfind(']');
      if (close != std::string_view::npos) {
        const bool match = EqualNoCase(Trim(line.substr(1, close - 1)), wantSection);
        // Once inside, the next header ends the search, even one that repeats the wanted name.
        if (where == Where::Inside) {
          where = Where::After;  // only the first section of the name is searched
        } else if (match) {
          where = Where::Inside;
        }
        continue;
      }
    }
    if (where != Where::Inside) continue;

    const std::size_t eq = line.find('=');
    const std::string_view name = Trim(line.substr(0, eq));
    if (!EqualNoCase(name, wantKey)) continue;
    // A matching line without '=' counts as found with an empty value, so ReadProfileString does
    // not fall back to def.
    if (eq == std::string_view::npos) return std::string{};
    // Trimmed before the quotes go, so blanks inside them survive: key = " a=b " gives " a=b ",
    // split at the first '='.
    return std::string(StripQuotes(Trim(line.substr(eq + 1))));
  }
  return std::nullopt;
}

int ParseProfileInt(std::string_view value, int def) {
  value = Trim(value);
  if (value.empty()) return def;

  bool negative = false;
  if (value.front() == '+' || value.front() == '-') {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  unsigned base = 10;
  if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    base = 16;
    value.remove_prefix(2);
  }
  // Held at the int range instead of wrapping: a huge value must not come
  // out as a small one ("4294967296" is not 0).
  constexpr std::int64_t kLimit = std::int64_t{INT_MAX} + 1;
  std::int64_t magnitude = 0;
  for (char c : value) {
    const int d = base == 16 ? HexDigit(c) : ((c >= '0' && c <= '9') ? c - '0' : -1);
    if (d < 0) break;
    magnitude = std::min<std::int64_t>(magnitude * base + d, kLimit);
  }
  // "-2147483648" keeps its full magnitude, as kLimit is one past INT_MAX; without the sign it
  // comes out as 2147483647.
  if (negative) return static_cast<int>(-magnitude);
  return static_cast<int>(std::min<std::int64_t>(magnitude, INT_MAX));
}

bool HasLeadingNumber(std::string_view value) {
  value = Trim(value);
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) value.remove_prefix(1);
  if (value.empty() || value.front() < '0' || value.front() > '9') return false;
  if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    return value.size() >= 3 && HexDigit(value[2]) >= 0;
  }
  return true;
}

std::optional<std::string> ReadProfileFile(const std::string& filePath) {
  // Only a regular file, opened without waiting: a FIFO, a pipe or a device
  // in its place could make a read wait.
  return ReadFileStart(filePath, kMaxProfileBytes);
}

std::string ReadProfileString(std::string_view section, std::string_view key, std::string_view def,
                              std::size_t bufferSize, const std::string& filePath) {
  std::string value(def);
  if (const auto content = ReadProfileFile(filePath)) {
    if (auto found = FindProfileValue(*content, section, key)) value = std::move(*found);
  }
  // One character is set aside, so size 8 keeps 7 and sizes 0 and 1 keep none; def is cut the same
  // way.
  const std::size_t limit = bufferSize == 0 ? 0 : bufferSize - 1;
  if (value.size() > limit) value.resize(limit);
  return value;
}

int ReadProfileInt(std::string_view section, std::string_view key, int def, const std::string& filePath) {
  const auto content = ReadProfileFile(filePath);
  if (!content) return def;
  const auto value = FindProfileValue(*content, section, key);
  if (!value) return def;
  // A value that is present but not a number, such as "abc", gives 0 here and not def.
  return ParseProfileInt(*value, def);
}

}  // namespace qj
