#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/console.h"
#include "ui/terminal_progress.h"

namespace qj {

// Draws a TerminalProgress on the console's standard error through the
// console's one writer of standard error, so that a terminal that does not
// take its bytes (output stopped with Ctrl-S, a stalled remote session)
// never holds up the update run: the run only hands over what it did, and
// frames that could not be drawn in time are merged into the next one.
class TerminalDisplay {
 public:
  // How long Finish waits for the last frame to reach the terminal.
  static constexpr std::chrono::milliseconds kFinishBound{1000};

  // The console must outlive the writer, which Finish may leave held up on
  // a terminal that takes nothing: a static console.
  TerminalDisplay(std::shared_ptr<TerminalProgress> progress, Console& console);
  // Finishes without a closing line when Finish was not called.
  ~TerminalDisplay();
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  // Writes the final frame with the closing line, in the colour of success
  // when good, and ends the frames; waits for it at most kFinishBound.
  void Finish(const std::string& closingLine, bool good);

 private:
  std::shared_ptr<TerminalProgress> progress_;
  Console& console_;
  bool finished_ = false;
};

}  // namespace qj
