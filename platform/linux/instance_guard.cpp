/*
 * Lets one holder at a time own a name by binding a socket to it. The bind fails while another
 * socket has the name; closing the descriptor, in the destructor or at process end, frees it.
 */
#include "platform/instance_guard.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace qj {

std::unique_ptr<InstanceGuard> InstanceGuard::Acquire(const std::string& name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract namespace: first byte zero, then the name (no terminator needed).
  const std::size_t maxName = sizeof(addr.sun_path) - 1;
  if (name.empty() || name.size() > maxName) return nullptr;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  // Every byte within this length belongs to an abstract name, so the unused tail of sun_path must
  // not be counted.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<InstanceGuard>(new InstanceGuard(fd));
}

InstanceGuard::~InstanceGuard() { close(static_cast<int>(held_[0])); }

}  // namespace qj
