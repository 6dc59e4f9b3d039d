#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/printer_model.h"
#include "emulator/usb_testbed/scenario.h"

namespace qjemu {

// The number of a signal by the name a `signal` setting takes ("TERM"); 0
// for a name that is not one of CommandSignalNames().
int SignalNumber(const std::string& name);

// Whether a command that a printer received matches a signal's trigger step
// and image kind (the skip is counted by the caller).
bool CommandMatches(const Trigger& when, const ReceivedCommand& command);

// Sends the printers' `signal` settings to the command's process: a printer
// that receives a matching command (or whose reply to a matching request the
// process reads, for a setting at the reply) has the signal sent to the process (to it
// alone, as "kill PID" does, not to its group), at once on the thread that
// serves the command or, with a delay, from a thread of this object's own.
// Each setting sends once.
//
//   CommandSignals signals;           // goes after the printers it watches
//   signals.Watch(printer, device.signals);
//   options.started = [&](int pid) { signals.SetTarget(pid); };
//   RunChild(options);
//   signals.SetTarget(0);
class CommandSignals {
 public:
  CommandSignals();
  CommandSignals(const CommandSignals&) = delete;
  CommandSignals& operator=(const CommandSignals&) = delete;
  // Stops watching the printers; signals not yet due are dropped.
  ~CommandSignals();

  // Watches the printer's commands (its command observer) for the signals.
  // The printer must outlive this object.
  void Watch(PrinterModel& printer, const std::vector<CommandSignal>& signals);
  // The process the signals go to; 0: none, and signals that come due are
  // dropped.
  void SetTarget(int pid);
  // Sends a signal to the target ms from now, whatever the printers do.
  void SendLater(int signal, std::uint32_t ms);

  // What the watched printer sent so far, in order: the names, each with
  // " (failed)" when the process could not be signalled.
  std::vector<std::string> Sent(const PrinterModel& printer) const;

 private:
  struct Watched {
    PrinterModel* printer = nullptr;
    std::vector<CommandSignal> signals;
    std::vector<std::uint32_t> seen;  // matching commands so far, per signal
    std::vector<std::string> sent;
  };
  struct Due {
    std::chrono::steady_clock::time_point when;
    int signal = 0;
    std::size_t printer = 0;  // index into watched_, or kNoPrinter
    std::string name;
  };
  static constexpr std::size_t kNoPrinter = static_cast<std::size_t>(-1);

  void OnCommand(std::size_t index, const ReceivedCommand& command);
  void OnReply(std::size_t index, Step request);
  // Sends (or schedules) the settings that match, each once.
  void OnEvent(std::size_t index, const std::function<bool(const CommandSignal&)>& matches);
  // Sends now; under mutex_.
  void SendLocked(int signal, std::size_t printer, const std::string& name);
  void RunTimer();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Watched> watched_;
  std::vector<Due> due_;
  int target_ = 0;
  bool ending_ = false;
  std::thread timer_;
};

}  // namespace qjemu
