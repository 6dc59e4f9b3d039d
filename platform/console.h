#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/err_line_queue.h"

namespace qj {

// What a write of all of a text that may take at most a given time came to.
enum class BoundedOut : std::uint8_t {
  kWritten,
  kFailed,      // the stream took the text, or part of it, not (a full disk, /dev/full)
  kReaderGone,  // nobody reads the stream (a pipe whose reader ended, a closed stream)
  kTimedOut     // the stream took not all of it in time (a reader that does not read)
};

// The process's standard output and standard error: where the operator's
// texts go (usage, version, the printer list, refusals, the terminal
// progress). The log never goes here.
class Console {
 public:
  virtual ~Console() = default;

  // Writes all of the text, however long it takes; nothing once the
  // stream's reader has gone.
  virtual void Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;

  // Out for a text whose loss must be told (the run's report): what became
  // of it, after at most bound. A stream that took not all of it in time is
  // not written again.
  virtual BoundedOut OutWithin(std::string_view text, std::chrono::milliseconds /*bound*/) {
    Out(text);
    return BoundedOut::kWritten;
  }

  // True when standard error is a terminal: someone is likely watching.
  virtual bool ErrIsTerminal() = 0;
  // The width of that terminal in columns; 0 when unknown.
  virtual int ErrColumns() = 0;

  // Called once on a thread that writes to standard error beside the update
  // run. From then on a write from that thread fails rather than stops the
  // process, which a terminal may do to a background job that writes to it.
  virtual void PrepareErrWriterThread() {}

  // One line (without its end) for the operator on standard error, such as a
  // diagnostic of the USB backend. While a display that redraws its lines
  // holds the terminal, the line is handed to the display instead, which
  // writes it above its own, so that neither tears the other; otherwise it
  // goes to WriteErrLine.
  void ErrLine(const std::string& line) {
    std::unique_lock lock(routeMutex_);
    if (route_) {
      route_(line);
      return;
    }
    lock.unlock();
    WriteErrLine(line);
  }
  // A display that redraws its lines on standard error: take gives the bytes
  // that bring it up to date (empty when nothing changed). The console's
  // writer of standard error, the one thread that writes there beside the
  // run, asks for them about every interval; a console without a writer of
  // its own draws no frames, only the display's last text.
  virtual void AttachFrames(std::function<std::string()> /*take*/, std::chrono::milliseconds /*interval*/) {}
  // Ends the frames and writes what last gives after them, waiting at most
  // bound: false when it was not written in time.
  virtual bool DetachFrames(const std::function<std::string()>& last, std::chrono::milliseconds /*bound*/) {
    if (last) Err(last());
    return true;
  }

  // Where ErrLine's lines go from now on; an empty function: standard error.
  void RouteErrLines(std::function<void(const std::string&)> route) {
    std::lock_guard lock(routeMutex_);
    route_ = std::move(route);
  }

 protected:
  // A line of ErrLine that no display takes: written at once here.
  virtual void WriteErrLine(const std::string& line) { Err(line + "\n"); }

 private:
  std::mutex routeMutex_;
  std::function<void(const std::string&)> route_;
};

// What one write of a text to a standard stream came to.
enum class StreamWrite : std::uint8_t {
  kWritten,
  kFailed,      // the text is lost, the stream may take the next one (a full disk)
  kReaderGone,  // nobody reads the stream any more (a pipe whose reader ended), nor ever will
};

// Writes of all of a text to standard output and to standard error, each
// going on until the text is out or fails (platform/<os>/console.cpp).
struct StandardStreamWrites {
  std::function<StreamWrite(std::string_view text)> out;
  std::function<StreamWrite(std::string_view text)> err;
};

// Those of this process: file descriptors 1 and 2, or the standard handles.
StandardStreamWrites ProcessStreamWrites();

// What Console::PrepareErrWriterThread does for the process's standard
// error, on the calling thread.
void PrepareThreadForErrWrites();

// The process's standard output and error; safe from any thread.
// - A stream whose reader has gone (the end of a pipe into "head" or a
//   pager that has quit) is never written again: that stream ends, and
//   nothing else changes.
// - The lines of ErrLine that no display takes go through an ErrLineQueue
//   to a thread of their own, so that a standard error that takes nothing
//   never holds up the thread that has a line to say; what does not fit in
//   the queue is dropped and counted. That thread also draws a display's
//   frames: it is the one writer of standard error while the run goes on.
// - Out and Err write at once, after the lines queued before them (waiting
//   for those at most ErrLineQueue::kFinishBound, and not again while the
//   queue's writer stays stuck): for the texts of the main thread and of
//   the terminal display, which may wait.
class StandardConsole final : public Console {
 public:
  explicit StandardConsole(StandardStreamWrites writes = ProcessStreamWrites(),
                           std::size_t queuedBytes = ErrLineQueue::kCapacityBytes);

  void Out(std::string_view text) override;
  void Err(std::string_view text) override;
  // The write goes on in a thread of its own, which is left behind when it
  // is not through in time, so that the process can end without it.
  BoundedOut OutWithin(std::string_view text, std::chrono::milliseconds bound) override;
  bool ErrIsTerminal() override;
  int ErrColumns() override;
  void PrepareErrWriterThread() override;
  // The frames are drawn by the queue's writer, between its lines.
  void AttachFrames(std::function<std::string()> take, std::chrono::milliseconds interval) override {
    errLines_.AttachFrames(std::move(take), interval);
  }
  bool DetachFrames(const std::function<std::string()>& last, std::chrono::milliseconds bound) override {
    return errLines_.DetachFrames(last, bound);
  }

  // At the end of the process: the queued lines get at most bound to reach
  // standard error, then their writer is left behind (ErrLineQueue::Finish).
  // True when all of them went out.
  bool FinishErrLines(std::chrono::milliseconds bound = ErrLineQueue::kFinishBound);

  // Lines of ErrLine dropped so far for want of room in the queue.
  std::uint64_t DroppedErrLines() const { return errLines_.DroppedLines(); }

 protected:
  void WriteErrLine(const std::string& line) override { errLines_.Push(line); }

 private:
  // One stream and whether it has ended. Shared with the queue's thread,
  // which may outlive the console when the process ends.
  struct Stream {
    explicit Stream(std::function<StreamWrite(std::string_view)> w) : write(std::move(w)) {}
    const std::function<StreamWrite(std::string_view)> write;
    std::atomic<bool> ended{false};
    StreamWrite Write(std::string_view text);
  };

  std::shared_ptr<Stream> out_;
  std::shared_ptr<Stream> err_;
  ErrLineQueue errLines_;  // last: its thread writes to err_
};

}  // namespace qj
