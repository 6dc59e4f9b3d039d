#include "platform/private_profile.h"

#include "platform/durable_file.h"

namespace qj {

std::optional<std::string> ReadProfileFile(const std::string& filePath) {
  // Only a regular file, opened without waiting: a FIFO, a pipe or a device
  // in its place could make a read wait.
  return ReadFileStart(filePath, kMaxProfileBytes);
}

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
