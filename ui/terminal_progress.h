#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/run_observer.h"
#include "ui/terminal_timeline.h"

namespace qj {

// How the terminal is drawn on.
struct TerminalStyle {
  // Live lines redrawn in place with cursor movements. Off on a terminal
  // that cannot move its cursor: then only the lines that stay are written.
  bool live = true;
  bool color = true;
  // The character set of the message texts (see FitToColumns).
  std::string codeset = "UTF-8";
};

// The style the environment asks for: TERM unset, empty or "dumb" gives no
// live lines and no colour; NO_COLOR set and not empty gives no colour.
TerminalStyle TerminalStyleFromEnvironment(const char* term, const char* noColor, std::string codeset);

// The run as an operator sees it on a terminal: one live line per printer
// being updated, a line that stays when a printer is done, and a closing
// line. A live line holds the printer's number and serial, its phase, the
// whole update's progress as a figure and a bar, how long is left, "Do not
// power off" while the printer is in loader mode, and the caption and status
// text of its progress dialog; on a narrow terminal the dialog's texts, the
// bar, the serial and the time left give way in that order, so that the
// number, the phase, the figure and the warning stay at any width from 60
// columns. It keeps only what the run and the dialogs
// told it; it draws nothing itself but hands out frames, the bytes to write,
// at most one per kFrameIntervalMs. Safe to call from several threads.
class TerminalProgress final : public RunObserver {
 public:
  static constexpr std::uint32_t kFrameIntervalMs = 100;
  // The width assumed when the terminal does not tell its own.
  static constexpr int kDefaultColumns = 80;

  // now: the tick (milliseconds) at which the run tells something, of the
  // same clock as TakeFrame's; a steady clock when empty.
  explicit TerminalProgress(TerminalStyle style, UpdateTimings timings = CarriedUpdateTimings(10'000),
                            std::function<std::uint32_t()> now = {});

  void FindingPrinters() override;
  void PrinterStarted(int printer, const std::string& serial) override;
  void PhaseChanged(int printer, PrinterPhase phase) override;
  void ProgressChanged(int printer, const ProgressView& view) override;
  void ProgressClosed(int printer) override;
  void PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase failedIn) override;
  void FinalWait(std::uint32_t ms) override;
  void PrinterAppeared(int printer, const std::string& socket) override;
  void PrinterLeft(int printer) override;

  // The bench mode (--watch): a tally line in place of the run's own line,
  // and a printer that has ended keeps its line, with its outcome, among
  // the live ones until it leaves the bus.
  void ShowTally();
  // The tally line as it stands.
  std::string TallyLine();

  // A line from elsewhere for the operator (a USB diagnostic), written above
  // the live lines with the next frame; escaped, as it may carry what a
  // device said. While the terminal takes nothing, at most kNoteBytes of
  // them wait; the lines past that are dropped and counted, and the count is
  // said in their place.
  static constexpr std::size_t kNoteBytes = 256 * 1024;
  void Note(const std::string& line);

  // The bytes that bring the terminal up to date at tick now (milliseconds),
  // for a terminal of the given width (0: unknown). Empty when nothing
  // changed since the last frame, or when that frame is less than
  // kFrameIntervalMs old: the change then waits for a later call.
  std::string TakeFrame(std::uint32_t now, int columns);
  // The tick of the clock given at construction.
  std::uint32_t Now() const;
  // The last bytes: the lines that stay and have not been written yet, the
  // live lines cleared away, and closingLine unless it is empty; good gives
  // it the colour of success.
  std::string FinalFrame(const std::string& closingLine, bool good, int columns);

  // The whole update's progress and the time left of a printer being
  // updated, as its live line shows them at tick now.
  struct Estimate {
    int percent = 0;
    std::uint32_t remainingMs = 0;
  };
  std::optional<Estimate> EstimateOf(int printer, std::uint32_t now);

  // A printer's live line at tick now for a terminal of the given width.
  std::string LiveLine(int printer, std::uint32_t now, int columns);

 private:
  struct PrinterLine {
    std::string serial;  // escaped
    PrinterPhase phase = PrinterPhase::kOpening;
    std::optional<ProgressView> progress;
    PrinterTimeline timeline;
  };

  void Change();
  std::string TallyText() const;
  std::string LiveText(int printer, PrinterLine& line, std::uint32_t now, std::size_t fit);
  std::string Colored(const std::string& text, bool good) const;
  // Rewrites the live lines drawn last: the staying lines, then liveTexts.
  std::string Frame(const std::vector<std::string>& liveTexts, int columns);

  const TerminalStyle style_;
  const UpdateTimings timings_;
  const std::function<std::uint32_t()> now_;
  std::mutex mutex_;
  std::map<int, PrinterLine> printers_;  // being updated, by number
  std::optional<std::string> runLine_;   // what the run does between printers
  std::vector<std::string> stayingLines_;  // not yet written
  std::size_t noteBytes_ = 0;              // of the notes among them
  std::uint64_t notesDropped_ = 0;         // since the last frame
  std::size_t drawnLiveLines_ = 0;
  bool changed_ = false;
  std::optional<std::uint32_t> lastFrame_;
  bool tally_ = false;
  int updated_ = 0;
  int alreadyNewest_ = 0;
  int failed_ = 0;
  std::map<int, std::string> ended_;  // the bench mode's ended printers on the bus, by number
};

}  // namespace qj
