#include "platform/console.h"

#include <condition_variable>
#include <optional>
#include <system_error>
#include <thread>

namespace qj {

StreamWrite StandardConsole::Stream::Write(std::string_view text) {
  if (ended.load(std::memory_order_relaxed)) return StreamWrite::kReaderGone;
  const StreamWrite result = write(text);
  if (result == StreamWrite::kReaderGone) ended.store(true, std::memory_order_relaxed);
  return result;
}

StandardConsole::StandardConsole(StandardStreamWrites writes, std::size_t queuedBytes)
    : out_(std::make_shared<Stream>(std::move(writes.out))),
      err_(std::make_shared<Stream>(std::move(writes.err))),
      errLines_(ErrLineQueue::Writer{PrepareThreadForErrWrites,
                                     [err = err_](std::string_view text) { err->Write(text); }},
                queuedBytes) {}

// A text of its own comes after the lines said before it, also when
// standard output and error go to one place ("2>&1").
void StandardConsole::Out(std::string_view text) {
  errLines_.Drain();
  out_->Write(text);
}

void StandardConsole::Err(std::string_view text) {
  errLines_.Drain();
  err_->Write(text);
}

BoundedOut StandardConsole::OutWithin(std::string_view text, std::chrono::milliseconds bound) {
  errLines_.Drain(bound);
  if (out_->ended.load(std::memory_order_relaxed)) return BoundedOut::kReaderGone;
  // Shared with the writing thread, which may outlive this call.
  struct Pending {
    std::string text;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<StreamWrite> result;
  };
  const auto pending = std::make_shared<Pending>();
  pending->text.assign(text);
  const auto toBounded = [](StreamWrite result) {
    switch (result) {
      case StreamWrite::kWritten: return BoundedOut::kWritten;
      case StreamWrite::kFailed: return BoundedOut::kFailed;
      case StreamWrite::kReaderGone: break;
    }
    return BoundedOut::kReaderGone;
  };
  try {
    std::thread([out = out_, pending] {
      const StreamWrite result = out->Write(pending->text);
      const std::lock_guard lock(pending->mutex);
      pending->result = result;
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return toBounded(out_->Write(text));  // no thread to be had: written here, unbounded
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->done.wait_for(lock, bound, [&] { return pending->result.has_value(); })) {
    // Whatever the thread still gets out, nothing more follows it.
    out_->ended.store(true, std::memory_order_relaxed);
    return BoundedOut::kTimedOut;
  }
  return toBounded(*pending->result);
}

void StandardConsole::PrepareErrWriterThread() { PrepareThreadForErrWrites(); }

bool StandardConsole::FinishErrLines(std::chrono::milliseconds bound) { return errLines_.Finish(bound); }

}  // namespace qj
