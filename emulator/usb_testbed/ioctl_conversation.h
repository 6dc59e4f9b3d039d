#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qjemu {

// One open file of an emulated device node, seen from the process that
// emulates it: umockdev's preload library in the client connects a Unix
// stream socket for each open of a node that has one, and passes each
// ioctl, read and write of that file over it as a request. The emulator
// answers with a conversation: it may read and write the client's memory
// (the client thread that made the call serves these while it waits), and
// it ends the call with its result and errno.
//
// The messages are three unsigned longs (command, two arguments), followed
// by the bytes of a memory write; a memory read is answered with the bytes
// alone. Only this file knows that layout.
//
// What goes to the client is gathered and sent at once when the client must
// answer (a memory read) or the call ends, so that the client, which reads
// each message as it waits, wakes once per answer and not once per message.
// All calls block on the socket; a failure (the client gone, a broken
// conversation) leaves broken() set, and the caller closes the file.
class IoctlConversation {
 public:
  enum class Kind : std::uint8_t { kIoctl, kRead, kWrite };
  struct Request {
    Kind kind = Kind::kIoctl;
    unsigned long request = 0;  // kIoctl: the ioctl's request number
    std::uint64_t arg = 0;      // kIoctl: its argument (usually the client's address of a struct)
    std::uint64_t size = 0;     // kRead, kWrite: the byte count
  };

  // The result that makes the client perform the call itself on the file
  // (a read or write the emulation leaves to the file).
  static constexpr long kUnhandled = -100;

  explicit IoctlConversation(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  bool broken() const { return broken_; }

  // The next call of the client; nullopt when the client closed the file
  // (or sent what no client sends: broken() tells).
  std::optional<Request> ReadRequest();
  // Reads or writes len bytes of the client's memory at address.
  bool ReadMemory(std::uint64_t address, std::span<std::uint8_t> out);
  bool WriteMemory(std::uint64_t address, std::span<const std::uint8_t> bytes);
  // Ends the call: the client's call returns result, with errno err.
  bool Complete(long result, int err);

 private:
  void QueueWords(unsigned long command, unsigned long a, unsigned long b);
  void Queue(const void* data, std::size_t len);
  bool Flush();
  bool ReceiveAll(void* data, std::size_t len);

  int fd_;
  bool broken_ = false;
  std::vector<std::uint8_t> pending_;  // gathered for the client, not sent yet
};

}  // namespace qjemu
