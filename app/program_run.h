#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/updater_app.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/usb_library.h"

namespace qj {

// What main adds to a run beyond the console, the clock and the USB library.
struct ProgramServices {
  // Requests to stop and the printers' critical windows, which main's
  // signal handling and shutdown inhibitor share with the run; null: the
  // application's own.
  StopRequests* stop = nullptr;
  CriticalWindows* windows = nullptr;
  // Called once the application exists and before it runs; what it returns
  // (the signal handling that calls the application) is let go as soon as
  // the run has ended, before the application.
  std::function<std::shared_ptr<void>(UpdaterApp& app)> whileRunning;
};

// The whole program as main runs it: the USB library that makeUsb makes, the
// application over it, and the order in which they end. The single-instance
// guard that the application takes is released last, once the USB library
// (with its threads and the printers it held) is gone, so that a run that
// passes the guard next finds no printer still held by this one. Returns the
// exit code.
int RunProgram(Console& console, Clock& clock, const std::function<std::unique_ptr<UsbLibrary>()>& makeUsb,
               std::string modulePath, std::vector<std::string> arguments,
               const std::string& guardName = kInstanceGuardName, const ProgramServices& services = {});

}  // namespace qj
