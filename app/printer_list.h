#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/stop_requests.h"
#include "platform/usb_library.h"

namespace qj {

// What one status report says of a listed printer.
enum class ListedState { kIdle, kPrinting, kError, kBusy, kNoReply, kCannotOpen };

struct ListedPrinter {
  int number = 0;      // as a run numbers it, from 1
  std::string serial;  // from the status report, as the printer sent it; empty without one
  std::string socket;  // the device name: bus and port path
  ListedState state = ListedState::kNoReply;
};

// Every connected printer of the model in the order a run numbers them, each
// woken and asked once for its status. Nothing else is sent: no printer is
// switched into loader mode, and nothing is logged. A printer that does not
// answer is "no reply" once the USB transfer's time limit has passed. A
// request to stop ends the list before the next printer.
std::vector<ListedPrinter> ListPrinters(UsbLibrary& usb, Clock& clock, const StopRequests* stop = nullptr);

// "idle", "printing", "error", "busy", "no reply", "cannot open".
const char* ListedStateName(ListedState state);

// The list as a table with a heading, one line per printer; serials and
// device names escaped for the terminal.
std::string FormatPrinterList(const std::vector<ListedPrinter>& printers);

}  // namespace qj
