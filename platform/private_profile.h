#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qj {

// Reads private-profile (INI) files by the rules of the Windows reader:
// - sections "[name]" and keys "key=value", matched without regard to case;
// - blanks around section names, keys and values are trimmed;
// - lines whose first non-blank character is ';' are comments;
// - the first section of a name is the one searched, and in it the first key;
// - a value wrapped in a matching pair of double or single quotes loses them;
// - a missing or unreadable file, section or key gives the default.
// Reading never blocks on odd files (FIFOs, devices) and reads at most
// kMaxProfileBytes of a file.

inline constexpr std::size_t kMaxProfileBytes = 16u * 1024u * 1024u;

// The value of key in section of profile text, quotes removed; nullopt when
// the section or key is absent.
std::optional<std::string> FindProfileValue(std::string_view content, std::string_view section,
                                            std::string_view key);

// The integer reader's conversion: an optional sign, then decimal digits, or
// hexadecimal digits after "0x"; conversion stops at the first other
// character ("12abc" gives 12, "abc" gives 0). A number beyond the int range
// is held at its limit, never wrapped into a small one. An empty value gives
// def.
int ParseProfileInt(std::string_view value, int def);

// Whether a value begins with a number by the integer reader's rule: after
// the blanks, at most one sign and then an ASCII digit, and after "0x" or
// "0X" a hexadecimal digit. "ten", "O10", "l0", the full-width "１０", "0xg",
// "--1", "- 1" and an empty value do not, and ParseProfileInt would read
// them as 0 (or def): the settings take them for a typo, not a number.
bool HasLeadingNumber(std::string_view value);

// The project's reader of a file, with the rules above: the value (or def)
// cut to bufferSize - 1 characters, as if read into a buffer of bufferSize
// characters; and the integer, def when the file, section or key is missing
// or the value is empty, otherwise ParseProfileInt of the value.
std::string ReadProfileString(std::string_view section, std::string_view key, std::string_view def,
                              std::size_t bufferSize, const std::string& filePath);
int ReadProfileInt(std::string_view section, std::string_view key, int def, const std::string& filePath);

// The platform's private-profile reader, GetPrivateProfileStringA and
// GetPrivateProfileIntA: on Windows the system's own, on Linux the project's
// reader above. The two follow the same rules except where the README says.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, std::size_t bufferSize,
                                    const std::string& filePath);
int GetPrivateProfileInt(std::string_view section, std::string_view key, int def,
                         const std::string& filePath);

// The file's bytes (at most kMaxProfileBytes), or nullopt when it is missing,
// not a regular file or cannot be read.
std::optional<std::string> ReadProfileFile(const std::string& filePath);

}  // namespace qj
