#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "images/firmware_image_set.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/stop_requests.h"
#include "platform/usb_library.h"
#include "ui/run_observer.h"
#include "update/critical_windows.h"

namespace qj {

// What the update run takes from outside the program. The application hands
// it over at start-up, so tests can run whole programs in one process.
struct RunEnvironment {
  Clock& clock;
  UsbLibrary& usb;
  // The executable's full path: the settings file stands beside it.
  std::string modulePath;
  // The whole command line after the program's own name.
  std::vector<std::string> arguments;
  // Where the image buffers come from; null for the heap.
  ImageMemory* imageMemory = nullptr;
  // Who watches the run, such as a terminal display; null for nobody.
  RunObserver* observer = nullptr;
  // Standard output and error, for what the operator reads there; null
  // where nobody reads them.
  Console* console = nullptr;
  // The arguments that are not options, in their order; the first is the
  // printer number of the run. Start-up sorts them out of the command line.
  std::vector<std::string> operands = {};
  // How many printers are updated side by side at most (--parallel); 0 for
  // one after the other.
  std::uint32_t parallelPrinters = 0;
  // The bench mode (--watch): every printer updated as it appears, until a
  // request to stop; parallelPrinters at a time (0: all that are there).
  bool watch = false;
  // Requests from outside to stop the run; null where nothing asks.
  StopRequests* stop = nullptr;
  // Where the run keeps which printers are inside their critical window, for
  // whoever watches that (the answer to a request to stop, the shutdown
  // inhibitor); null: the run's own.
  CriticalWindows* windows = nullptr;
  // Called when the session ends during the run (Windows), once its log is
  // complete and before the system ends the process, with the run's status;
  // empty for nothing.
  std::function<void(std::int32_t runStatus)> atSessionEnd = {};
};

}  // namespace qj
