#pragma once

#include <memory>
#include <string>

#include "emulator/usb_testbed/scenario.h"

namespace qjemu {

// The emulated QJUsbPuIf.dll behind the library's three calls: the printers
// of a scenario on an emulated bus (EmulatedUsbBus), in real time.
// UsbOpenBulk3 hands out real Windows handles, the client ends of named
// pipes whose server ends the library serves, so that the program's
// ReadFile, WriteFile and CloseHandle are the platform's own:
//
// - "PIPE01" has no buffer: the program's WriteFile returns once the printer
//   has taken the bytes, after the time the printer takes (a slow link, a
//   block it holds while it writes its flash). A write that the printer
//   takes only in part (a short write) fails: the library cancels it on the
//   thread that opened the pipe, which is the thread that waits in it, as the
//   tool opens and uses each port on one thread (one per printer in a
//   parallel run). A write that the printer never
//   completes (a stall) waits until the program's own bound gives up on it.
//   Either way the pipe goes on working.
// - "PIPE02" holds the printer's replies: a reply is placed in it while the
//   request's WriteFile is still under way, so the program's ReadFile finds
//   it. A request that gets no reply leaves the read waiting, as a real
//   printer would; the program bounds its own reads.
// - A printer that leaves the bus (a mode switch, a disconnect) takes its
//   open pipes with it: their use fails from then on, and the printer is
//   listed again once it is back, under the same device name.
// - A scenario with a replay (its [Run] replay=FILE) serves the devices of
//   that recording instead, each printer a ReplayedPrinter: the program's
//   writes must be the recorded ones, the recorded replies come into the read
//   pipe, and at the end a replay that the program did not follow is said on
//   standard error (and "replay=stopped" opens the report).
class EmulatedLibrary {
 public:
  explicit EmulatedLibrary(const Scenario& scenario);
  EmulatedLibrary(const EmulatedLibrary&) = delete;
  EmulatedLibrary& operator=(const EmulatedLibrary&) = delete;
  ~EmulatedLibrary();

  int DeviceNum();
  // Both buffers hold 256 bytes.
  int DeviceInfo(int index, char* identification, char* deviceName);
  // A handle, or INVALID_HANDLE_VALUE.
  void* OpenBulk3(const char* pipeName, const char* deviceName);

  // Saves the state files of the printers that have one, then returns the
  // report of every printer (FormatPrinterReport: printer1, printer2, ...).
  std::string FinishReport();

 private:
  void ServeRecording(const std::string& file);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The environment variable that names the library's scenario file.
inline constexpr const char* kScenarioVariable = "QJ417_EMU_SCENARIO";

// The scenario that the value of kScenarioVariable names (the same INI file
// as qj417-emu's), or one printer with the defaults for a null or empty value;
// printers without a serial get QJ417-000n. False, with a message, when the
// file cannot be read or is no valid scenario.
bool LoadLibraryScenario(const char* file, Scenario& scenario, std::string& error);

}  // namespace qjemu
