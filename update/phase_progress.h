#pragma once

#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "ui/progress_dialog.h"

namespace qj {

// Opens a phase's progress dialog over the main window: range 0 to 100, the
// bar at 0, and a time base of durationMs from now. A dialog whose window
// cannot be created is still returned; its updates then show nothing.
std::unique_ptr<ProgressDialog> OpenPhaseProgress(Clock& clock, unsigned int captionId, std::uint32_t durationMs);

}  // namespace qj
