/*
 * Runs an IoctlConversation on one end of a socket pair while a fake client holds the other, and
 * checks both what the conversation returns and what it puts on the wire. Messages start with
 * three native unsigned longs: a number for the kind and two operands. A test either queues a
 * request before ReadRequest, or lets the client answer from a second thread while the
 * conversation reads and writes client memory and then completes the call. The broken() flag tells
 * a tidy end or a refused address from a stream that was cut short or not understood.
 */
#include "emulator/usb_testbed/ioctl_conversation.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace qjemu {
namespace {

// The client's end of one open file, as umockdev's preload library serves
// it while its call waits: memory reads and writes against a few regions of
// "client memory", until the call's result comes.
class FakeClient {
 public:
  FakeClient() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client_ = fds[0];
    server_ = fds[1];
  }
  // The fake owns both ends. Tests declare it before the conversation, so the server's descriptor
  // is still open when the conversation is destroyed.
  ~FakeClient() {
    if (client_ >= 0) close(client_);
    close(server_);
  }
  int server() const { return server_; }
  void CloseClient() {
    close(client_);
    // Keeps the destructor from closing the same descriptor number twice.
    client_ = -1;
  }

  void Send(unsigned long command, unsigned long a, unsigned long b) {
    const unsigned long words[3] = {command, a, b};
    ASSERT_EQ(send(client_, words, sizeof words, 0), static_cast<ssize_t>(sizeof words));
  }
  void SendRaw(const void* bytes, std::size_t len) {
    ASSERT_EQ(send(client_, bytes, len, 0), static_cast<ssize_t>(len));
  }
  // Bytes waiting for the client now, without waiting for more.
  std::size_t Waiting() const {
    std::uint8_t buffer[4096];
    // Peeking leaves the bytes queued for a later receive. The count stops at the buffer's 4096
    // bytes, and an empty or closed socket both give 0.
    const ssize_t n = recv(client_, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // Serves the conversation of one call up to its end; returns the result
  // and errno, and counts the messages it saw.
  struct End {
    long result = 0;
    int err = 0;
    int reads = 0;
    int writes = 0;
  };
  // Blocks until message 3 ends the call, so a test whose conversation waits for an answer runs
  // this in another thread. Message 5 asks for words[2] bytes at address words[1]; message 6
  // brings that many bytes right behind its header.
  End Serve() {
    End end;
    for (;;) {
      unsigned long words[3];
      if (!ReceiveAll(words, sizeof words)) {
        ADD_FAILURE() << "the conversation broke off";
        return end;
      }
      switch (words[0]) {
        case 3:
          // The result travels as an unsigned word; the cast restores the sign, so that -1 arrives
          // as -1.
          end.result = static_cast<long>(words[1]);
          end.err = static_cast<int>(words[2]);
          return end;
        case 5: {
          ++end.reads;
          std::vector<std::uint8_t>& region = Region(words[1], words[2]);
          EXPECT_EQ(send(client_, region.data(), words[2], 0), static_cast<ssize_t>(words[2]));
          break;
        }
        case 6: {
          ++end.writes;
          std::vector<std::uint8_t>& region = Region(words[1], words[2]);
          // The payload must be taken off the stream here, or the next header would be read from
          // its bytes.
          EXPECT_TRUE(ReceiveAll(region.data(), words[2]));
          break;
        }
        default:
          ADD_FAILURE() << "unknown message " << words[0];
          return end;
      }
    }
  }

  std::map<unsigned long, std::vector<std::uint8_t>> memory;  // by address

 private:
  // Regions are found by their exact start address, not by range: a write to 0x1004 gets an entry
  // of its own and leaves the region at 0x1000 as it was. A region grows with zeros when it is too
  // short and never shrinks.
  std::vector<std::uint8_t>& Region(unsigned long address, unsigned long len) {
    std::vector<std::uint8_t>& region = memory[address];
    if (region.size() < len) region.resize(len);
    return region;
  }
  // A stream socket may deliver a message in pieces, so this loops until len bytes are in; a close
  // or an error before that gives false.
  bool ReceiveAll(void* data, std::size_t len) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    while (len > 0) {
      const ssize_t n = recv(client_, bytes, len, 0);
      if (n <= 0) return false;
      bytes += n;
      len -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int client_ = -1;
  int server_ = -1;
};

// The words as sent, then the fields expected from them. For an ioctl the two operands are request
// and argument, with size 0; for a read or write they are address and length, with request 0.
struct RequestCase {
  unsigned long words[3];
  IoctlConversation::Kind kind;
  unsigned long request;
  std::uint64_t arg;
  std::uint64_t size;
};

class ConversationRequest : public testing::TestWithParam<RequestCase> {};

TEST_P(ConversationRequest, IsReadAsTheClientSentIt) {
  const RequestCase& c = GetParam();
  FakeClient client;
  client.Send(c.words[0], c.words[1], c.words[2]);
  IoctlConversation conversation(client.server());
  const auto request = conversation.ReadRequest();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->kind, c.kind);
  EXPECT_EQ(request->request, c.request);
  EXPECT_EQ(request->arg, c.arg);
  EXPECT_EQ(request->size, c.size);
  EXPECT_FALSE(conversation.broken());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ConversationRequest,
    testing::Values(RequestCase{{1, 0x8004550f, 0x7ffd1000}, IoctlConversation::Kind::kIoctl, 0x8004550f, 0x7ffd1000, 0},
                    RequestCase{{7, 0x5000, 18}, IoctlConversation::Kind::kRead, 0, 0x5000, 18},
                    RequestCase{{8, 0x6000, 64}, IoctlConversation::Kind::kWrite, 0, 0x6000, 64}));

TEST(Conversation, AClientThatClosedBetweenCallsEndsItWithoutABreak) {
  FakeClient client;
  client.CloseClient();
  IoctlConversation conversation(client.server());
  EXPECT_FALSE(conversation.ReadRequest().has_value());
  EXPECT_FALSE(conversation.broken());
}

TEST(Conversation, AHalfRequestOrAnUnknownCommandBreaksIt) {
  {
    FakeClient client;
    // Two of the three header words; the close below makes sure that the third never comes.
    const unsigned long half[2] = {1, 0x8004550f};
    client.SendRaw(half, sizeof half);
    client.CloseClient();
    IoctlConversation conversation(client.server());
    EXPECT_FALSE(conversation.ReadRequest().has_value());
    EXPECT_TRUE(conversation.broken());
  }
  {
    FakeClient client;
    client.Send(42, 0, 0);
    IoctlConversation conversation(client.server());
    EXPECT_FALSE(conversation.ReadRequest().has_value());
    EXPECT_TRUE(conversation.broken());
  }
}

// A call the way a URB's reap goes: read the client's struct, write two
// places, end with a result. The writes reach the client with the end, not
// before (the client wakes once), and land where they were addressed.
TEST(Conversation, MemoryReadsAndWritesReachTheClientsMemory) {
  FakeClient client;
  client.memory[0x1000] = {1, 2, 3, 4, 5, 6, 7, 8};
  IoctlConversation conversation(client.server());
  std::thread clientThread;
  FakeClient::End end;
  // ReadMemory needs the client's answer before it can return, so the client serves from its own
  // thread.
  clientThread = std::thread([&] { end = client.Serve(); });

  std::uint8_t read[8] = {};
  ASSERT_TRUE(conversation.ReadMemory(0x1000, read));
  EXPECT_EQ(std::vector<std::uint8_t>(read, read + 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  const std::uint8_t status[4] = {0xEE, 0xFF, 0xFF, 0xFF};
  const std::uint8_t pointer[8] = {0x00, 0x10, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(conversation.WriteMemory(0x1004, status));
  ASSERT_TRUE(conversation.WriteMemory(0x2000, pointer));
  ASSERT_TRUE(conversation.Complete(-1, EAGAIN));
  // The thread writes end and client.memory; both may be read only after the join.
  clientThread.join();

  EXPECT_EQ(end.result, -1);
  EXPECT_EQ(end.err, EAGAIN);
  EXPECT_EQ(end.reads, 1);
  EXPECT_EQ(end.writes, 2);
  EXPECT_EQ(client.memory[0x1004], (std::vector<std::uint8_t>{0xEE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(client.memory[0x2000], (std::vector<std::uint8_t>{0x00, 0x10, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(conversation.broken());
}

TEST(Conversation, WritesWaitForTheEndOfTheCall) {
  FakeClient client;
  IoctlConversation conversation(client.server());
  const std::uint8_t bytes[16] = {};
  ASSERT_TRUE(conversation.WriteMemory(0x3000, bytes));
  ASSERT_TRUE(conversation.WriteMemory(0x4000, bytes));
  // No thread serves the client here, so whatever had been sent would still be waiting.
  EXPECT_EQ(client.Waiting(), 0u);
  ASSERT_TRUE(conversation.Complete(0, 0));
  // Two writes of 24 + 16 bytes and the end's 24, at once.
  EXPECT_EQ(client.Waiting(), 2 * (24u + 16u) + 24u);
}

TEST(Conversation, AReadOrWriteAtAddressZeroIsRefusedWithoutABreak) {
  FakeClient client;
  IoctlConversation conversation(client.server());
  std::uint8_t bytes[4] = {};
  EXPECT_FALSE(conversation.ReadMemory(0, bytes));
  EXPECT_FALSE(conversation.WriteMemory(0, bytes));
  EXPECT_FALSE(conversation.broken());
  // The refusal comes before anything is sent, so the client sees no stray header.
  EXPECT_EQ(client.Waiting(), 0u);
}

// Unlike a close between calls, a client lost while its memory is being read counts as a break.
TEST(Conversation, AClientGoneInTheMiddleBreaksIt) {
  FakeClient client;
  IoctlConversation conversation(client.server());
  client.CloseClient();
  std::uint8_t bytes[4] = {};
  EXPECT_FALSE(conversation.ReadMemory(0x1000, bytes));
  EXPECT_TRUE(conversation.broken());
}

}  // namespace
}  // namespace qjemu
