// The bound on the transfers of the maker's library: a transfer that never
// completes is cancelled and fails, also while other threads transfer
// through the same watchdog (a fleet run, one thread per printer).
#include "printer/windows/transfer_watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace qj {
namespace {

// An anonymous pipe with nothing in it: a read of its read end blocks until
// it is cancelled or the write end is closed.
class EmptyPipe {
 public:
  EmptyPipe() { CreatePipe(&read_, &write_, nullptr, 0); }
  EmptyPipe(const EmptyPipe&) = delete;
  EmptyPipe& operator=(const EmptyPipe&) = delete;
  ~EmptyPipe() {
    CloseWriteEnd();
    if (read_ != nullptr) CloseHandle(read_);
  }
  bool ok() const { return read_ != nullptr && write_ != nullptr; }
  bool Read() {
    char byte = 0;
    DWORD n = 0;
    return ReadFile(read_, &byte, 1, &n, nullptr) != FALSE;
  }
  // Ends a blocked read, so that a failing test does not hang.
  void CloseWriteEnd() {
    if (write_ != nullptr) CloseHandle(write_);
    write_ = nullptr;
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

// How long a test waits for a transfer the watchdog must end, far beyond
// any limit used here; reaching it means the transfer was never cancelled.
constexpr auto kNeverEnded = std::chrono::seconds(30);

TEST(TransferWatchdogTest, ATransferThatEndsInTimeGivesItsOwnResult) {
  TransferWatchdog watchdog;
  EXPECT_TRUE(watchdog.Run(5000, [] { return true; }));
  EXPECT_FALSE(watchdog.Run(5000, [] { return false; }));
}

TEST(TransferWatchdogTest, AReadThatNeverCompletesIsCancelledAndFails) {
  TransferWatchdog watchdog;
  EmptyPipe pipe;
  ASSERT_TRUE(pipe.ok());

  auto read = std::async(std::launch::async, [&] { return watchdog.Run(100, [&] { return pipe.Read(); }); });

  const bool ended = read.wait_for(kNeverEnded) == std::future_status::ready;
  if (!ended) pipe.CloseWriteEnd();
  ASSERT_TRUE(ended) << "the read was never cancelled";
  EXPECT_FALSE(read.get());
}

// A thread that comes to wait in its read only once its limit has passed (a
// busy machine) still has its read cancelled: the first cancel finds nothing
// to cancel on the thread, and it is tried again.
TEST(TransferWatchdogTest, AReadBegunAfterItsLimitIsStillCancelled) {
  TransferWatchdog watchdog;
  EmptyPipe pipe;
  ASSERT_TRUE(pipe.ok());

  auto read = std::async(std::launch::async, [&] {
    return watchdog.Run(20, [&] {
      Sleep(300);  // past the limit before the read begins
      return pipe.Read();
    });
  });

  const bool ended = read.wait_for(kNeverEnded) == std::future_status::ready;
  if (!ended) pipe.CloseWriteEnd();
  ASSERT_TRUE(ended) << "the read was never cancelled";
  EXPECT_FALSE(read.get());
}

// Another thread's transfer, begun and ended while the first one blocks,
// must not take the first one off the watch.
TEST(TransferWatchdogTest, EachThreadKeepsItsOwnBoundWhileOthersTransfer) {
  TransferWatchdog watchdog;
  EmptyPipe pipe;
  ASSERT_TRUE(pipe.ok());
  std::promise<void> started;

  auto blocked = std::async(std::launch::async, [&] {
    return watchdog.Run(300, [&] {
      started.set_value();
      return pipe.Read();
    });
  });
  started.get_future().wait();
  EXPECT_TRUE(watchdog.Run(5000, [] { return true; }));

  const bool ended = blocked.wait_for(kNeverEnded) == std::future_status::ready;
  if (!ended) pipe.CloseWriteEnd();
  ASSERT_TRUE(ended) << "the blocked read lost its bound when another transfer ended";
  EXPECT_FALSE(blocked.get());
}

TEST(TransferWatchdogTest, ReadsOnSeveralThreadsAreEachCancelled) {
  TransferWatchdog watchdog;
  EmptyPipe first;
  EmptyPipe second;
  ASSERT_TRUE(first.ok() && second.ok());

  auto a = std::async(std::launch::async, [&] { return watchdog.Run(400, [&] { return first.Read(); }); });
  auto b = std::async(std::launch::async, [&] { return watchdog.Run(100, [&] { return second.Read(); }); });

  const bool ended = a.wait_for(kNeverEnded) == std::future_status::ready &&
                     b.wait_for(kNeverEnded) == std::future_status::ready;
  if (!ended) {
    first.CloseWriteEnd();
    second.CloseWriteEnd();
  }
  ASSERT_TRUE(ended) << "a read was never cancelled";
  EXPECT_FALSE(a.get());
  EXPECT_FALSE(b.get());
}

}  // namespace
}  // namespace qj
