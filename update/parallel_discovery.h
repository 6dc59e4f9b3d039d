#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/stop_requests.h"
#include "platform/usb_library.h"
#include "printer/status_session.h"

namespace qj {

// What reading one printer's serial and status gave, read away from the run's
// thread; judged (and logged) later, in enumeration order.
struct StatusReading {
  bool begun = false;   // false: a request to stop came before the printer's turn
  bool opened = false;  // the port opened the printer
  std::int32_t rc = 0;  // as QueryStatus gave it
  PrinterStatus status{};
};

// Discovery side by side (--parallel): opens the printers of deviceList on
// ports of their own, up to atOnce at a time, and reads each one's status
// (both blocks) with the poll of a normal run and its bound, then closes it.
// Logs nothing; a request to stop lets no printer begin that has not. The
// readings are in enumeration order.
std::vector<StatusReading> ReadStatusesSideBySide(UsbLibrary& usb, Clock& clock,
                                                  const std::vector<std::string>& deviceList, std::uint32_t atOnce,
                                                  const StopRequests& stop);

}  // namespace qj
