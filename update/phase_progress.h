#pragma once

#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "ui/progress_dialog.h"

namespace qj {

// Opens a phase's progress dialog over the main window: range 0 to 100, the
// bar at 0, and a time base of durationMs from now. A dialog whose window
// cannot be created is still returned; its updates then show nothing.
// The dialog hands its view to watch.
std::unique_ptr<ProgressDialog> OpenPhaseProgress(Clock& clock, unsigned int captionId, std::uint32_t durationMs,
                                                  PrinterWatch watch);

// Waits ms in steps of stepMs (100 for 0), moving the bar by the time after
// each step; one plain wait without a dialog.
void WaitWithProgress(Clock& clock, std::uint32_t ms, ProgressDialog* progress, std::uint32_t stepMs);

}  // namespace qj
