#pragma once

#include <cstdint>
#include <functional>

#include "update/printer_update.h"

namespace qj {

// How often the bus is looked at for new printers: a printer plugged in is
// seen well within a second.
inline constexpr std::uint32_t kWatchLookMs = 250;
// Where the USB library tells of arrivals and departures, how often the bus
// is looked at all the same.
inline constexpr std::uint32_t kWatchUnnoticedLookMs = 1000;
// After a printer's update has ended, how long it may stay off the bus
// (restarting) and still be the same appearance.
inline constexpr std::uint32_t kWatchSettleMs = 5000;

// atOnce for as many printers side by side as there are.
inline constexpr std::uint32_t kAllPrintersSideBySide = 0xFFFFFFFFu;

// What a watch run came to.
struct WatchTally {
  int appeared = 0;
  int updated = 0;
  int alreadyNewest = 0;
  int failed = 0;
  // Appearances that a request to stop left alone (nothing was changed).
  int notStarted = 0;
};

// The bench mode (--watch): until a request to stop, every printer of the
// model that is on the bus at the start or appears later is updated once
// per appearance, up to atOnce side by side, each on a thread of its own
// with a port of its own. Each appearance is numbered from 1 in the order
// seen; its lines (the discovery's of that one printer, its update's, and
// the success line after its reset wait) are one block of the log. A
// request to stop starts no printer and lets those inside their critical
// window finish; the calling thread then waits for the workers, calling
// whileWaiting(false) at every watch of the wait and whileWaiting(true) once
// they have all ended. The images are loaded once for the whole run.
WatchTally WatchPrinters(PrinterRun& run, std::uint32_t atOnce, const std::function<void(bool allEnded)>& whileWaiting);

}  // namespace qj
