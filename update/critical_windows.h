#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/stop_requests.h"

namespace qj {

// The printers inside their critical window: from the command that switches
// a printer into loader mode to the command that takes it out again (or the
// point where the printer has failed and the run is done with it). A printer
// inside its window is never left half-written on purpose: requests to stop
// wait for its window to close. Safe from every thread of a run.
class CriticalWindows {
 public:
  struct Printer {
    int number;          // from 1, as the log numbers printers
    std::string serial;  // as the printer reported it

    friend bool operator==(const Printer&, const Printer&) = default;
  };

  // Told, in order, when the first window opens (true) and when the last
  // closes (false); it may take its time (a call to the system's shutdown
  // inhibitor), and no window opens or closes meanwhile.
  using Watcher = std::function<void(bool anyOpen)>;
  // Returns what RemoveWatcher takes.
  int AddWatcher(Watcher watcher);
  void RemoveWatcher(int id);

  void Enter(int number, const std::string& serial);
  // Opens the printer's window unless a request to stop has come; false,
  // and no window, when one has. The look at the requests and the opening
  // are one step against RequestStop: a request either finds this window
  // open or keeps it from opening, never neither.
  bool EnterUnlessStopped(int number, const std::string& serial, const StopRequests& stop);
  void Leave(int number);

  // Records a request to stop (StopRequests::Request) and returns the
  // printers inside their windows at that moment: no other window opens
  // after it (EnterUnlessStopped), so what is said of them stays true.
  std::vector<Printer> RequestStop(StopRequests& stop, int reason);
  // Runs action when no window is open, with no window opening or closing
  // until it returns (a stop of the whole process until it is continued);
  // returns the printers inside their windows, for which it did not run.
  std::vector<Printer> RunUnlessAnyOpen(const std::function<void()>& action);

  // The printers inside their windows now, in the order they entered.
  std::vector<Printer> Open() const;
  bool AnyOpen() const;

 private:
  bool EnterUnlessStopped(int number, const std::string& serial, const StopRequests* stop);

  // Held while a window opens or closes and its watchers are told, so that
  // the watchers hear of the changes in the order they happened.
  std::mutex changing_;
  mutable std::mutex mutex_;
  std::vector<Printer> open_;
  std::vector<std::pair<int, Watcher>> watchers_;
  int nextWatcher_ = 1;
};

// One printer's window, for the scope of this object.
class CriticalWindow {
 public:
  CriticalWindow(CriticalWindows& windows, int number, const std::string& serial)
      : windows_(windows), number_(number) {
    windows_.Enter(number, serial);
  }
  // Takes over a window that EnterUnlessStopped opened.
  CriticalWindow(CriticalWindows& windows, int number) : windows_(windows), number_(number) {}
  ~CriticalWindow() { windows_.Leave(number_); }
  CriticalWindow(const CriticalWindow&) = delete;
  CriticalWindow& operator=(const CriticalWindow&) = delete;

 private:
  CriticalWindows& windows_;
  int number_;
};

}  // namespace qj
