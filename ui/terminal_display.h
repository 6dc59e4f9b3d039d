#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/console.h"
#include "ui/terminal_progress.h"

namespace qj {

// Draws a TerminalProgress on the console's standard error from a thread of
// its own, so that a terminal that does not take its bytes (output stopped
// with Ctrl-S, a stalled remote session) never holds up the update run: the
// run only hands over what it did, and frames that could not be drawn in
// time are merged into the next one.
class TerminalDisplay {
 public:
  // How long Finish waits for the last frame to reach the terminal.
  static constexpr std::chrono::milliseconds kFinishBound{1000};

  // Starts the thread. The console must outlive the thread, which Finish
  // may leave running on a terminal that takes nothing: a static console.
  TerminalDisplay(std::shared_ptr<TerminalProgress> progress, Console& console);
  // Finishes without a closing line when Finish was not called.
  ~TerminalDisplay();
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  // Writes the final frame with the closing line, in the colour of success
  // when good, and ends the thread; waits for it at most kFinishBound, then
  // leaves it behind.
  void Finish(const std::string& closingLine, bool good);

 private:
  struct Shared;
  void Stop(const std::string& closingLine, bool good);

  std::shared_ptr<Shared> shared_;
  bool finished_ = false;
};

}  // namespace qj
