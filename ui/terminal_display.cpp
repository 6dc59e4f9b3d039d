#include "ui/terminal_display.h"

namespace qj {

TerminalDisplay::TerminalDisplay(std::shared_ptr<TerminalProgress> progress, Console& console)
    : progress_(std::move(progress)), console_(console) {
  // The console's writer asks for the frames from its own thread until
  // Finish ends them.
  console_.AttachFrames(
      [progress = progress_, &console] { return progress->TakeFrame(progress->Now(), console.ErrColumns()); },
      std::chrono::milliseconds(TerminalProgress::kFrameIntervalMs));
}

TerminalDisplay::~TerminalDisplay() { Finish("", false); }

void TerminalDisplay::Finish(const std::string& closingLine, bool good) {
  if (finished_) return;
  finished_ = true;
  console_.DetachFrames([&] { return progress_->FinalFrame(closingLine, good, console_.ErrColumns()); },
                        kFinishBound);
}

}  // namespace qj
