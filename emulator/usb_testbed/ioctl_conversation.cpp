/*
 * Carries one call of the client at a time over a blocking stream socket: ReadRequest takes the
 * call, ReadMemory and WriteMemory work on the client's memory meanwhile, and Complete ends it.
 * Answers collect in pending_ and leave only through Flush, so bytes from WriteMemory travel with
 * the next ReadMemory or Complete. The first socket failure sets broken_, which nothing here
 * clears, and from then on the send and receive loops no longer run.
 */
#include "emulator/usb_testbed/ioctl_conversation.h"

#include <sys/socket.h>

#include <cerrno>

namespace qjemu {

namespace {

// The commands of the conversation, as umockdev's preload library numbers
// them.
enum : unsigned long {
  kRequestIoctl = 1,
  kRequestRead = 7,
  kRequestWrite = 8,
  kAnswerDone = 3,
  kAnswerReadMemory = 5,
  kAnswerWriteMemory = 6,
};

// The longest memory access a conversation asks for: a URB's buffer.
constexpr std::size_t kMaxMemoryAccess = 1u << 20;

}  // namespace

void IoctlConversation::Queue(const void* data, std::size_t len) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  pending_.insert(pending_.end(), bytes, bytes + len);
}

bool IoctlConversation::Flush() {
  std::size_t sent = 0;
  while (!broken_ && sent < pending_.size()) {
    // MSG_NOSIGNAL turns a vanished client into an error return; without it the write would raise
    // SIGPIPE in the emulator.
    const ssize_t n = send(fd_, pending_.data() + sent, pending_.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken_ = true;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  pending_.clear();
  return !broken_;
}

bool IoctlConversation::ReceiveAll(void* data, std::size_t len) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (!broken_ && len > 0) {
    const ssize_t n = recv(fd_, bytes, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken_ = true;
      break;
    }
    bytes += n;
    len -= static_cast<std::size_t>(n);
  }
  return !broken_;
}

void IoctlConversation::QueueWords(unsigned long command, unsigned long a, unsigned long b) {
  const unsigned long words[3] = {command, a, b};
  Queue(words, sizeof words);
}

std::optional<IoctlConversation::Request> IoctlConversation::ReadRequest() {
  unsigned long words[3] = {};
  std::size_t got = 0;
  while (!broken_ && got < sizeof words) {
    const ssize_t n = recv(fd_, reinterpret_cast<std::uint8_t*>(words) + got, sizeof words - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream counts as an ordinary close only between messages; after, say, 8 bytes of the
    // three words it marks the conversation broken.
    if (n == 0 && got == 0) return std::nullopt;  // closed between calls
    if (n <= 0) {
      broken_ = true;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  if (broken_) return std::nullopt;
  Request request;
  switch (words[0]) {
    case kRequestIoctl:
      request.kind = Kind::kIoctl;
      request.request = words[1];
      request.arg = words[2];
      return request;
    case kRequestRead:
    case kRequestWrite:
      request.kind = words[0] == kRequestRead ? Kind::kRead : Kind::kWrite;
      request.arg = words[1];
      request.size = words[2];
      return request;
    default:
      broken_ = true;
      return std::nullopt;
  }
}

bool IoctlConversation::ReadMemory(std::uint64_t address, std::span<std::uint8_t> out) {
  if (out.empty()) return !broken_;
  // A refusal here queues nothing and leaves broken_ clear, so the call can still be ended with an
  // errno.
  if (address == 0 || out.size() > kMaxMemoryAccess) return false;
  QueueWords(kAnswerReadMemory, address, out.size());
  // Flush must come first: the client cannot answer a request it has not received, and ReceiveAll
  // would wait forever.
  return Flush() && ReceiveAll(out.data(), out.size());
}

bool IoctlConversation::WriteMemory(std::uint64_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return !broken_;
  if (address == 0 || bytes.size() > kMaxMemoryAccess) return false;
  QueueWords(kAnswerWriteMemory, address, bytes.size());
  Queue(bytes.data(), bytes.size());
  // True means queued, not delivered; a send failure shows up at the next Flush.
  return !broken_;
}

bool IoctlConversation::Complete(long result, int err) {
  QueueWords(kAnswerDone, static_cast<unsigned long>(result), static_cast<unsigned long>(err));
  return Flush();
}

}  // namespace qjemu
