/*
 * On Linux both calls go unchanged to the project's own INI reader, which decides defaults,
 * truncation and number parsing and reads the file anew on each call.
 */
#include "platform/private_profile.h"

namespace qj {

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, std::size_t bufferSize,
                                    const std::string& filePath) {
  return ReadProfileString(section, key, def, bufferSize, filePath);
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int def,
                         const std::string& filePath) {
  return ReadProfileInt(section, key, def, filePath);
}

}  // namespace qj
