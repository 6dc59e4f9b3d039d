#pragma once

// Whole writes and bounded reads on a file descriptor, for the Linux
// implementations of the file stand-ins.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qj {

// Writes all of bytes, going on after a signal; false when the descriptor
// takes no more (a full disk, a file-size limit, an error).
inline bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Up to count bytes from offset on; fewer where the file ends first, none
// on a read error.
inline std::optional<std::string> ReadAt(int fd, std::uint64_t offset, std::size_t count) {
  std::string data(count, '\0');
  std::size_t have = 0;
  while (have < data.size()) {
    const ssize_t n = pread(fd, data.data() + have, data.size() - have, static_cast<off_t>(offset + have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  data.resize(have);
  return data;
}

}  // namespace qj
