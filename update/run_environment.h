#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "images/firmware_image_set.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/stop_requests.h"
#include "platform/usb_library.h"
#include "ui/run_observer.h"
#include "update/critical_windows.h"

namespace qj {

// The services that the update run takes from outside the program. The
// application hands them over at start-up, so tests can run whole programs in
// one process. What the command line asks is apart from them: RunRequest.
struct RunEnvironment {
  Clock& clock;
  UsbLibrary& usb;
  // The executable's full path: the settings file stands beside it.
  std::string modulePath;
  // Where the image buffers come from; null for the heap.
  ImageMemory* imageMemory = nullptr;
  // Who watches the run, such as a terminal display; null for nobody. The
  // application puts its own observers beside this one once, when it is made.
  RunObserver* observer = nullptr;
  // Standard output and error, for what the operator reads there; null
  // where nobody reads them.
  Console* console = nullptr;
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
