/*
 * Sets up a phase's progress dialog, taking the start time last so that opening the window does
 * not count as progress.
 */
#include "update/phase_progress.h"

namespace qj {

std::unique_ptr<ProgressDialog> OpenPhaseProgress(Clock& clock, unsigned int captionId, std::uint32_t durationMs) {
  auto progress = std::make_unique<ProgressDialog>(clock, captionId);
  progress->Open(nullptr);
  progress->SetRange(0, 100);
  progress->SetPosition(0);
  progress->SetTimeBase(clock.TickCount(), durationMs);
  return progress;
}

}  // namespace qj
