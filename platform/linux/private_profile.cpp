#include "platform/private_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qj {

std::optional<std::string> ReadProfileFile(const std::string& filePath) {
  if (filePath.empty()) return std::nullopt;
  // O_NONBLOCK: a FIFO in the file's place must not make the open wait.
  const int fd = open(filePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string data;
  data.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kMaxProfileBytes));
  std::size_t have = 0;
  while (have < data.size()) {
    const ssize_t n = read(fd, data.data() + have, data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  close(fd);
  data.resize(have);
  return data;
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
