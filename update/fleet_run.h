#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "update/printer_update.h"

namespace qj {

// Updates the chosen printers (selected: indexes into the run's one
// enumeration, deviceList) side by side, up to atOnce at a time, each on a
// thread of its own with a port of its own and its lines kept as one block
// of the log; the images are loaded once for all of them. The calling
// thread waits for the workers and calls whileWaiting(false) at every watch
// of the wait, whileWaiting(true) once they have all ended. The reports in
// the order of selected.
std::vector<PrinterReport> UpdatePrintersSideBySide(PrinterRun& run, const std::vector<std::string>& deviceList,
                                                    const std::vector<std::uint32_t>& selected,
                                                    const std::vector<std::string>& serialList, std::uint32_t atOnce,
                                                    const std::function<void(bool allEnded)>& whileWaiting);

}  // namespace qj
