#include "ui/terminal_display.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qj {
namespace {

// How often the thread looks for a change; frames stay at least
// TerminalProgress::kFrameIntervalMs apart whatever this is.
constexpr std::chrono::milliseconds kPollInterval{TerminalProgress::kFrameIntervalMs};

}  // namespace

// What the thread and its owner share; the thread holds it too, so that a
// thread left behind by Finish keeps what it uses.
struct TerminalDisplay::Shared {
  Shared(std::shared_ptr<TerminalProgress> p, Console& c) : progress(std::move(p)), console(c) {}

  std::shared_ptr<TerminalProgress> progress;
  Console& console;
  std::mutex mutex;
  std::condition_variable wake;
  bool finishing = false;
  bool done = false;
  std::string closingLine;
  bool good = false;
  std::thread thread;

  void Run() {
    console.PrepareErrWriterThread();
    std::unique_lock lock(mutex);
    while (!finishing) {
      lock.unlock();
      const std::string frame = progress->TakeFrame(progress->Now(), console.ErrColumns());
      if (!frame.empty()) console.Err(frame);
      lock.lock();
      wake.wait_for(lock, kPollInterval, [&] { return finishing; });
    }
    const std::string last = progress->FinalFrame(closingLine, good, console.ErrColumns());
    lock.unlock();
    console.Err(last);
    lock.lock();
    done = true;
    wake.notify_all();
  }
};

TerminalDisplay::TerminalDisplay(std::shared_ptr<TerminalProgress> progress, Console& console)
    : shared_(std::make_shared<Shared>(std::move(progress), console)) {
  shared_->thread = std::thread([shared = shared_] { shared->Run(); });
}

TerminalDisplay::~TerminalDisplay() { Stop("", false); }

void TerminalDisplay::Finish(const std::string& closingLine, bool good) { Stop(closingLine, good); }

void TerminalDisplay::Stop(const std::string& closingLine, bool good) {
  if (finished_) return;
  finished_ = true;
  std::unique_lock lock(shared_->mutex);
  shared_->closingLine = closingLine;
  shared_->good = good;
  shared_->finishing = true;
  shared_->wake.notify_all();
  const bool done = shared_->wake.wait_for(lock, kFinishBound, [&] { return shared_->done; });
  lock.unlock();
  if (done) {
    shared_->thread.join();
  } else {
    shared_->thread.detach();
  }
}

}  // namespace qj
