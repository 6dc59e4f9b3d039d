/*
 * Opens a phase's progress dialog and keeps its bar moving during a wait.
 */
#include "update/phase_progress.h"

namespace qj {

std::unique_ptr<ProgressDialog> OpenPhaseProgress(Clock& clock, unsigned int captionId, std::uint32_t durationMs,
                                                  PrinterWatch watch) {
  auto progress = std::make_unique<ProgressDialog>(clock, captionId, watch);
  progress->Open(nullptr);
  progress->SetRange(0, 100);
  progress->SetPosition(0);
  // Read after Open, so the time spent opening does not count against durationMs.
  progress->SetTimeBase(clock.TickCount(), durationMs);
  return progress;
}

void WaitWithProgress(Clock& clock, std::uint32_t ms, ProgressDialog* progress, std::uint32_t stepMs) {
  if (progress == nullptr) {
    clock.Sleep(ms);
    return;
  }
  // Also keeps the division below from dividing by zero; 1000 ms then becomes ten sleeps.
  if (stepMs == 0) stepMs = 100;
  for (std::uint32_t n = ms / stepMs; n > 0; --n) {
    clock.Sleep(stepMs);
    progress->AdvanceByTime();
  }
}

}  // namespace qj
