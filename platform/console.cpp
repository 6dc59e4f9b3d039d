#include "platform/console.h"

namespace qj {

void StandardConsole::Stream::Write(std::string_view text) {
  if (ended.load(std::memory_order_relaxed)) return;
  if (write(text) == StreamWrite::kReaderGone) ended.store(true, std::memory_order_relaxed);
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

void StandardConsole::PrepareErrWriterThread() { PrepareThreadForErrWrites(); }

bool StandardConsole::FinishErrLines(std::chrono::milliseconds bound) { return errLines_.Finish(bound); }

}  // namespace qj
