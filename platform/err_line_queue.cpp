#include "platform/err_line_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace qj {

// What the writer's thread and the queue's owner share; the thread holds it
// too, so that a thread left behind by Finish keeps what it uses.
struct ErrLineQueue::Shared {
  Shared(Writer w, std::size_t c, DroppedNote n)
      : writer(std::move(w)), capacity(c), droppedNote(n ? std::move(n) : DroppedNote(DroppedLinesNote)) {}

  const Writer writer;
  const std::size_t capacity;
  const DroppedNote droppedNote;
  std::mutex mutex;
  std::condition_variable wake;     // the writer waits here for lines or the finish
  std::condition_variable written;  // Drain and Finish wait here for the writer
  std::deque<std::string> lines;    // each with its end; a count's line among them
  std::size_t queuedBytes = 0;      // of the lines, without the counts' lines
  std::uint64_t queuedEver = 0;     // entries ever put into lines
  std::uint64_t writtenEver = 0;    // entries ever written
  std::uint64_t dropped = 0;
  std::uint64_t droppedUnsaid = 0;  // dropped since the last count's line
  bool stuck = false;               // a Drain gave up on the write under way
  bool finishing = false;
  // The display's frames, while one is attached; taken under takeMutex,
  // which DetachFrames takes too, so that no frame is taken after it.
  std::function<std::string()> takeFrame;
  std::chrono::milliseconds frameInterval{100};
  std::mutex takeMutex;
  bool done = false;
  std::thread thread;

  void Run() {
    if (writer.prepareThread) writer.prepareThread();
    std::unique_lock lock(mutex);
    for (;;) {
      const auto ready = [&] { return !lines.empty() || droppedUnsaid > 0 || finishing; };
      if (takeFrame) {
        wake.wait_for(lock, frameInterval, ready);
      } else {
        // A display attached meanwhile wakes the writer too.
        wake.wait(lock, [&] { return ready() || takeFrame != nullptr; });
      }
      // Everything queued came before the lines still unsaid were dropped:
      // once it would have made room, a line that fits would have put the
      // count in the queue first.
      std::string text;
      for (const std::string& line : lines) text += line;
      const std::size_t taken = lines.size();
      lines.clear();
      queuedBytes = 0;
      if (droppedUnsaid > 0) {
        text += droppedNote(droppedUnsaid) + "\n";
        droppedUnsaid = 0;
      }
      if (takeFrame) {
        lock.unlock();
        {
          const std::lock_guard taking(takeMutex);
          if (takeFrame) text += takeFrame();
        }
        lock.lock();
      }
      if (text.empty()) {
        if (finishing && lines.empty() && droppedUnsaid == 0) break;  // all is written
        continue;
      }
      lock.unlock();
      writer.write(text);
      lock.lock();
      writtenEver += taken;
      stuck = false;
      written.notify_all();
    }
    done = true;
    written.notify_all();
  }
};

ErrLineQueue::ErrLineQueue(Writer writer, std::size_t capacityBytes, DroppedNote droppedNote)
    : shared_(std::make_shared<Shared>(std::move(writer), capacityBytes, std::move(droppedNote))) {
  try {
    shared_->thread = std::thread([shared = shared_] { shared->Run(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: Push writes each line itself, as it would
    // without a queue.
  }
}

ErrLineQueue::~ErrLineQueue() { Finish(kFinishBound); }

void ErrLineQueue::Push(std::string_view line) {
  std::string entry;
  entry.reserve(line.size() + 1);
  entry.append(line).push_back('\n');
  if (!threaded_) {
    shared_->writer.write(entry);
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->finishing) return;
    if (shared_->queuedBytes + entry.size() > shared_->capacity) {
      ++shared_->dropped;
      ++shared_->droppedUnsaid;
    } else {
      if (shared_->droppedUnsaid > 0) {
        shared_->lines.push_back(shared_->droppedNote(shared_->droppedUnsaid) + "\n");
        shared_->droppedUnsaid = 0;
        ++shared_->queuedEver;
      }
      shared_->queuedBytes += entry.size();
      shared_->lines.push_back(std::move(entry));
      ++shared_->queuedEver;
    }
  }
  shared_->wake.notify_one();
}

bool ErrLineQueue::Drain(std::chrono::milliseconds bound) {
  if (!threaded_) return true;
  std::unique_lock lock(shared_->mutex);
  return WaitWritten(lock, shared_->queuedEver, bound);
}

bool ErrLineQueue::WaitWritten(std::unique_lock<std::mutex>& lock, std::uint64_t target,
                               std::chrono::milliseconds bound) {
  if (shared_->writtenEver >= target) return true;
  if (shared_->stuck) return false;
  const bool written = shared_->written.wait_for(lock, bound, [&] { return shared_->writtenEver >= target; });
  // A writer that does not get through in the bound is taken as stuck until
  // it finishes the write it is in: the next texts go out without waiting.
  if (!written) shared_->stuck = true;
  return written;
}

void ErrLineQueue::AttachFrames(std::function<std::string()> take, std::chrono::milliseconds interval) {
  if (!threaded_) return;  // no writer: the display's last text alone is written
  {
    const std::lock_guard taking(shared_->takeMutex);
    const std::lock_guard lock(shared_->mutex);
    shared_->takeFrame = std::move(take);
    shared_->frameInterval = interval;
  }
  shared_->wake.notify_one();
}

bool ErrLineQueue::DetachFrames(const std::function<std::string()>& last, std::chrono::milliseconds bound) {
  if (threaded_) {
    const std::lock_guard taking(shared_->takeMutex);
    const std::lock_guard lock(shared_->mutex);
    shared_->takeFrame = nullptr;
  }
  const std::string text = last ? last() : std::string();
  if (!threaded_) {
    if (!text.empty()) shared_->writer.write(text);
    return true;
  }
  std::unique_lock lock(shared_->mutex);
  if (shared_->finishing) return false;
  if (!text.empty()) {
    // Not counted against the queue's room: a display's last text is small
    // and must not be lost to the lines before it.
    shared_->lines.push_back(text);
    ++shared_->queuedEver;
    shared_->wake.notify_one();
  }
  return WaitWritten(lock, shared_->queuedEver, bound);
}

bool ErrLineQueue::Finish(std::chrono::milliseconds bound) {
  if (finished_) return writtenInTime_;
  finished_ = true;
  if (!threaded_) return writtenInTime_;
  std::unique_lock lock(shared_->mutex);
  shared_->finishing = true;
  shared_->wake.notify_all();
  const bool done = shared_->written.wait_for(lock, bound, [&] { return shared_->done; });
  if (!done) shared_->stuck = true;
  lock.unlock();
  if (done) {
    shared_->thread.join();
  } else {
    shared_->thread.detach();
  }
  writtenInTime_ = done;
  return done;
}

std::uint64_t ErrLineQueue::DroppedLines() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->dropped;
}

std::string DroppedLinesNote(std::uint64_t count) {
  return "dlqj417: " + std::to_string(count) + (count == 1 ? " diagnostic line" : " diagnostic lines") +
         " dropped: standard error did not keep up";
}

}  // namespace qj
