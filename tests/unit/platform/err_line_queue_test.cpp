#include "platform/err_line_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gated_writes.h"

namespace qj {
namespace {
// The test files of this executable may be compiled together: these names
// stay in a namespace of their own.
namespace err_line_queue_test {

// Long enough for any writer that works; Finish returns as soon as the
// writer is done.
constexpr std::chrono::minutes kAmple{1};

ErrLineQueue::Writer WriterTo(const std::shared_ptr<GatedWrites>& stream) {
  return {nullptr, [stream](std::string_view text) { stream->Write(text); }};
}

// Nine characters and the end: ten bytes queued.
std::string TenByteLine(int n) { return "line " + std::to_string(1000 + n); }

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ErrLineQueue, WritesTheLinesInOrderWithTheirEnds) {
  auto stream = std::make_shared<GatedWrites>();
  stream->Open();
  ErrLineQueue queue(WriterTo(stream));

  queue.Push("first");
  queue.Push("");
  queue.Push("third");

  EXPECT_TRUE(queue.Finish(kAmple));
  EXPECT_EQ(stream->Text(), "first\n\nthird\n");
  EXPECT_EQ(queue.DroppedLines(), 0u);
}

// Standard error takes nothing: the writer waits in its write, the queue
// fills to its bound, and every further line is dropped and counted while
// the producer goes on. Once the stream takes bytes again, what was queued
// goes out, the count once right after it, then the lines that came later.
TEST(ErrLineQueue, AFullQueueDropsAndCountsLinesAndNeverHoldsUpTheProducer) {
  auto stream = std::make_shared<GatedWrites>();
  ErrLineQueue queue(WriterTo(stream), 40);
  queue.Push("held");
  ASSERT_TRUE(stream->WaitForBegun(1));

  for (int n = 0; n < 10; ++n) queue.Push(TenByteLine(n));
  queue.Push("short");

  EXPECT_EQ(queue.DroppedLines(), 7u) << "four lines of ten bytes fit in forty";
  EXPECT_EQ(stream->Begun(), 1) << "the writer is still in its first write";
  stream->Open();
  ASSERT_TRUE(stream->WaitForEnded(2));
  queue.Push("later");
  EXPECT_TRUE(queue.Finish(kAmple));

  EXPECT_EQ(stream->Text(), "held\nline 1000\nline 1001\nline 1002\nline 1003\n" + DroppedLinesNote(7) + "\nlater\n");
  EXPECT_EQ(queue.DroppedLines(), 7u);
}

// Each run of lost lines is said once, where it happened: two stalls, two
// counts of their own.
TEST(ErrLineQueue, EachRunOfDroppedLinesIsCountedOnceWhereItHappened) {
  auto stream = std::make_shared<GatedWrites>();
  ErrLineQueue queue(WriterTo(stream), 20);
  queue.Push("a");
  ASSERT_TRUE(stream->WaitForBegun(1));
  for (int n = 0; n < 5; ++n) queue.Push(TenByteLine(n));  // two fit, three dropped
  stream->Open();
  ASSERT_TRUE(stream->WaitForEnded(2));
  stream->Close();
  queue.Push("b");
  ASSERT_TRUE(stream->WaitForBegun(3));
  for (int n = 5; n < 9; ++n) queue.Push(TenByteLine(n));  // two fit, two dropped
  stream->Open();
  EXPECT_TRUE(queue.Finish(kAmple));

  const std::string text = stream->Text();
  EXPECT_EQ(text, "a\nline 1000\nline 1001\n" + DroppedLinesNote(3) + "\nb\nline 1005\nline 1006\n" +
                      DroppedLinesNote(2) + "\n");
  EXPECT_EQ(Occurrences(text, "dropped"), 2u);
  EXPECT_EQ(queue.DroppedLines(), 5u);
}

// A line longer than the whole queue can never go: it is dropped and
// counted, and the count is said even when no line follows.
TEST(ErrLineQueue, ALineLongerThanTheQueueIsCountedToo) {
  auto stream = std::make_shared<GatedWrites>();
  stream->Open();
  ErrLineQueue queue(WriterTo(stream), 16);

  queue.Push(std::string(16, 'x'));  // with its end, 17 bytes

  EXPECT_TRUE(queue.Finish(kAmple));
  EXPECT_EQ(stream->Text(), DroppedLinesNote(1) + "\n");
}

// At the end the writer gets its bound; a write that does not finish in it
// is left behind, and the lines said after the finish are no longer taken.
TEST(ErrLineQueue, FinishWaitsAtMostItsBoundThenLeavesAStuckWriterBehind) {
  auto stream = std::make_shared<GatedWrites>();
  ErrLineQueue queue(WriterTo(stream));
  queue.Push("stuck");
  ASSERT_TRUE(stream->WaitForBegun(1));
  queue.Push("queued");

  EXPECT_FALSE(queue.Finish(std::chrono::milliseconds(20)));
  EXPECT_FALSE(queue.Finish(kAmple)) << "only the first finish counts";
  queue.Push("too late");

  // Let the thread that was left behind go: it writes what it had taken and
  // what was queued before the finish, then ends.
  stream->Open();
  ASSERT_TRUE(stream->WaitForEnded(2));
  EXPECT_EQ(stream->Text(), "stuck\nqueued\n");
}

// A text that the owner writes itself comes after the lines queued before
// it: once Drain says so, they are written.
TEST(ErrLineQueue, DrainReturnsOnceTheLinesQueuedBeforeAreWritten) {
  auto stream = std::make_shared<GatedWrites>();
  ErrLineQueue queue(WriterTo(stream));
  queue.Push("said before");
  ASSERT_TRUE(stream->WaitForBegun(1));

  std::string seenAfterDrain;
  std::thread owner([&] {
    if (queue.Drain(kAmple)) seenAfterDrain = stream->Text();
  });
  stream->Open();
  owner.join();

  EXPECT_EQ(seenAfterDrain, "said before\n");
}

// A writer that does not get through within the bound is stuck: later
// drains do not wait for it (an hour here would fail the test by its time
// limit), until it has finished its write.
TEST(ErrLineQueue, DrainDoesNotWaitAgainForAStuckWriterUntilItGetsThrough) {
  auto stream = std::make_shared<GatedWrites>();
  ErrLineQueue queue(WriterTo(stream));
  queue.Push("stuck");
  ASSERT_TRUE(stream->WaitForBegun(1));

  EXPECT_FALSE(queue.Drain(std::chrono::milliseconds(20)));
  queue.Push("behind it");
  EXPECT_FALSE(queue.Drain(std::chrono::hours(1)));

  // Once the writer has gone on to its next write it has got through, and
  // a drain waits for it again.
  stream->Open();
  ASSERT_TRUE(stream->WaitForEnded(2));
  queue.Push("after it");
  EXPECT_TRUE(queue.Drain(kAmple));
  EXPECT_EQ(stream->Text(), "stuck\nbehind it\nafter it\n");
}

// Printers updated side by side say their lines from threads of their own:
// every line arrives whole, and each thread's lines in its order.
TEST(ErrLineQueue, LinesFromSeveralThreadsArriveWholeAndInTheirOrder) {
  auto stream = std::make_shared<GatedWrites>();
  stream->Open();
  ErrLineQueue queue(WriterTo(stream));
  constexpr int kThreads = 4;
  constexpr int kLines = 500;

  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&queue, t] {
      for (int n = 0; n < kLines; ++n) queue.Push("printer " + std::to_string(t) + " line " + std::to_string(n));
    });
  }
  for (std::thread& producer : producers) producer.join();
  ASSERT_TRUE(queue.Finish(kAmple));

  std::vector<int> next(kThreads, 0);
  const std::string text = stream->Text();
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size(); ++lines) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    int t = -1;
    int n = -1;
    ASSERT_EQ(std::sscanf(text.substr(at, end - at).c_str(), "printer %d line %d", &t, &n), 2);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(n, next[t]++);
    at = end + 1;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(queue.DroppedLines(), 0u);
}

TEST(ErrLineQueue, TheCountSaysHowManyLinesWentMissing) {
  EXPECT_EQ(DroppedLinesNote(1), "dlqj417: 1 diagnostic line dropped: standard error did not keep up");
  EXPECT_EQ(DroppedLinesNote(1234), "dlqj417: 1234 diagnostic lines dropped: standard error did not keep up");
}

// ------------------------------------------------------ a display's frames

// The frames of a display and the lines are written by one thread, the
// queue's writer, each frame after the lines queued before it; the
// display's last text comes after everything queued.
TEST(ErrLineQueue, FramesAreDrawnByTheOneWriterBetweenTheLines) {
  auto stream = std::make_shared<GatedWrites>();
  stream->Open();
  std::mutex mutex;
  std::vector<std::string> frames = {"[f1]"};
  std::vector<std::thread::id> writers;
  ErrLineQueue queue({nullptr, [&](std::string_view text) {
                        {
                          const std::lock_guard lock(mutex);
                          writers.push_back(std::this_thread::get_id());
                        }
                        stream->Write(text);
                      }});
  queue.AttachFrames(
      [&] {
        const std::lock_guard lock(mutex);
        writers.push_back(std::this_thread::get_id());
        if (frames.empty()) return std::string();
        std::string frame = frames.front();
        frames.erase(frames.begin());
        return frame;
      },
      std::chrono::milliseconds(1));
  queue.Push("a");
  ASSERT_TRUE(stream->WaitForText("a\n[f1]"));
  queue.Push("b");

  EXPECT_TRUE(queue.DetachFrames([] { return std::string("[last]"); }, kAmple));
  EXPECT_EQ(stream->Text(), "a\n[f1]b\n[last]");
  EXPECT_TRUE(queue.Finish(kAmple));
  const std::lock_guard lock(mutex);
  ASSERT_FALSE(writers.empty());
  for (const std::thread::id id : writers) EXPECT_EQ(id, writers.front());
  EXPECT_NE(writers.front(), std::this_thread::get_id());
}

// A terminal that takes nothing: lines are still queued at once, the
// display's end waits only its bound, and no frame is taken after it.
TEST(ErrLineQueue, AStuckTerminalHoldsUpNeitherTheLinesNorTheDisplaysEnd) {
  auto stream = std::make_shared<GatedWrites>();
  ErrLineQueue queue(WriterTo(stream));
  auto takes = std::make_shared<std::atomic<int>>(0);
  queue.AttachFrames(
      [takes] {
        ++*takes;
        return std::string("[frame]");
      },
      std::chrono::milliseconds(1));
  ASSERT_TRUE(stream->WaitForBegun(1));  // the first frame, held up
  for (int n = 0; n < 100; ++n) queue.Push(TenByteLine(n));

  EXPECT_FALSE(queue.DetachFrames([] { return std::string("[last]"); }, std::chrono::milliseconds(20)));
  const int taken = takes->load();
  stream->Open();
  EXPECT_TRUE(queue.Finish(kAmple));
  EXPECT_EQ(takes->load(), taken) << "no frame after the display's end";
  const std::string text = stream->Text();
  EXPECT_EQ(text.rfind("[last]"), text.size() - 6) << text;
  EXPECT_EQ(Occurrences(text, "line 10"), 100u);
}

}  // namespace err_line_queue_test
}  // namespace
}  // namespace qj
