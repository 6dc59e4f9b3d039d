#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qj {

// Lines for the operator on standard error (diagnostics, the debug trace),
// written by a thread of their own: the thread that has a line to say only
// queues it, so a standard error that takes its bytes slowly or not at all
// (a pipe nobody reads, a stopped terminal) never holds up a transfer. The
// queue is bounded: a line that does not fit is dropped and counted, and the
// count is said in one line of its own where the lines went missing (before
// the next line that fits, or at the end). The same thread draws the frames
// of a display that redraws its lines (the terminal's live lines), so that
// one thread alone writes to standard error while others run.
class ErrLineQueue {
 public:
  // Bytes of queued lines (each with its end); the trace of three printers
  // side by side fills it in about a second when nothing is written.
  static constexpr std::size_t kCapacityBytes = 256 * 1024;
  // How long Finish lets the writer write what is left, by default, and how
  // long a write of the owner's own waits for the queued lines before it.
  static constexpr std::chrono::milliseconds kFinishBound{1000};

  // What the writer's thread does.
  struct Writer {
    std::function<void()> prepareThread;  // once, on the thread, before its first write; may be empty
    std::function<void(std::string_view text)> write;  // all of text, however long it takes
  };

  // The line that says how many lines were dropped, without its end.
  using DroppedNote = std::function<std::string(std::uint64_t count)>;

  // Starts the writer's thread. Whatever the writer's functions use must
  // outlive the thread, which Finish may leave behind. droppedNote words the
  // count of dropped lines (DroppedLinesNote when empty), for a stream whose
  // lines have a form of their own.
  explicit ErrLineQueue(Writer writer, std::size_t capacityBytes = kCapacityBytes, DroppedNote droppedNote = {});
  // Finishes with kFinishBound when Finish was not called.
  ~ErrLineQueue();
  ErrLineQueue(const ErrLineQueue&) = delete;
  ErrLineQueue& operator=(const ErrLineQueue&) = delete;

  // Queues one line, without its end, and returns at once: it never waits
  // for the writer. Once finishing, lines are no longer taken.
  void Push(std::string_view line);

  // Waits until the lines queued so far are written, so that a text the
  // caller then writes itself comes after them; at most bound, and not at
  // all while the writer is still held up by a write that an earlier wait
  // gave up on. True when they were written.
  bool Drain(std::chrono::milliseconds bound = kFinishBound);

  // Lets the writer write what is queued and any count not yet said, waits
  // for that at most bound, and ends the thread: true when everything was
  // written. When the writer is still held up by a write, the thread is left
  // behind, so that the process can end without it. Later calls return
  // what the first did.
  bool Finish(std::chrono::milliseconds bound = kFinishBound);

  // From now on the writer asks take for a frame (the bytes that bring a
  // display up to date; empty when nothing changed) about every interval and
  // after each write of lines, and writes it after them. A frame that cannot
  // be written while the writer is held up is merged by the display into
  // the next one. One display at a time.
  void AttachFrames(std::function<std::string()> take, std::chrono::milliseconds interval);
  // Ends the frames: once no frame is being taken any more, writes what last
  // gives after what is queued, and waits for that at most bound (not at all
  // while the writer is held up by a write an earlier wait gave up on). True
  // when it was written.
  bool DetachFrames(const std::function<std::string()>& last, std::chrono::milliseconds bound = kFinishBound);

  // Lines dropped so far for want of room.
  std::uint64_t DroppedLines() const;

 private:
  struct Shared;
  bool WaitWritten(std::unique_lock<std::mutex>& lock, std::uint64_t target, std::chrono::milliseconds bound);

  std::shared_ptr<Shared> shared_;
  bool threaded_ = false;  // false when no thread could be started
  bool finished_ = false;
  bool writtenInTime_ = true;
};

// The line that says how many lines for standard error were dropped.
std::string DroppedLinesNote(std::uint64_t count);

}  // namespace qj
