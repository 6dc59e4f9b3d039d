/*
 * Turns the events of an update run into the bytes of terminal frames. Events update the state
 * under mutex_ and set changed_; a text is either kept for the live lines or queued in
 * stayingLines_, which the next frame writes once and clears. TakeFrame composes the live texts,
 * and Frame adds the cursor movements, keeping the number of live lines in drawnLiveLines_ so that
 * the next frame can go back up over them. Frames therefore have to be written whole and in the
 * order they were taken. The private helpers take no lock and rely on their caller holding it.
 */
#include "ui/terminal_progress.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "platform/err_line_queue.h"
#include "ui/terminal_text.h"

namespace qj {
namespace {

// One more than the longest names from LiveName ("sending images" and "leaving loader", 14
// characters), so that a blank always parts the name from the figure after it.
constexpr std::size_t kPhaseColumns = 15;
constexpr int kBarCells = 10;

const char* LiveName(PrinterPhase phase) {
  switch (phase) {
    case PrinterPhase::kOpening: return "opening";
    case PrinterPhase::kWakingUp: return "waking up";
    case PrinterPhase::kEnteringLoaderMode: return "loader mode";
    case PrinterPhase::kCheckingVersions: return "version check";
    case PrinterPhase::kSendingImages: return "sending images";
    case PrinterPhase::kVerifying: return "verifying";
    case PrinterPhase::kLeavingLoaderMode: return "leaving loader";
  }
  return "";
}

// There is no default case, so a compiler that checks switches over enums can point out a phase
// that was added but has no text here; the return at the end serves values outside the
// enumerators.
const char* FailedWhen(PrinterPhase phase) {
  switch (phase) {
    case PrinterPhase::kOpening: return "FAILED: could not be opened";
    case PrinterPhase::kWakingUp: return "FAILED while waking up";
    case PrinterPhase::kEnteringLoaderMode: return "FAILED while switching into loader mode";
    case PrinterPhase::kCheckingVersions: return "FAILED at the version check";
    case PrinterPhase::kSendingImages: return "FAILED while sending the images";
    case PrinterPhase::kVerifying: return "FAILED while verifying the images";
    case PrinterPhase::kLeavingLoaderMode: return "FAILED while leaving loader mode";
  }
  return "FAILED";
}

// The tool's own texts may hold line breaks: on one terminal line they
// become blanks.
std::string OnOneLine(const std::string& text) { return ReplaceControls(text, ' '); }

// The division rounds down: 37 fills three cells, [###-------], and 99, the highest figure
// PrinterTimeline gives, fills nine. The clamp keeps both cell counts from going negative, which
// the casts to an unsigned length would turn into huge ones.
std::string Bar(int percent) {
  const int filled = std::clamp(percent * kBarCells / 100, 0, kBarCells);
  // Appended piece by piece: GCC 12 at -O3 takes "[" + std::string(...) for
  // an overlapping copy (-Wrestrict) where there is none.
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarCells - filled), '-');
  bar += ']';
  return bar;
}

// "1:05 left": minutes and seconds, rounded up, so that it reads 0:00 only
// at the end.
std::string TimeLeft(std::uint32_t ms) {
  const std::uint32_t seconds = (ms + 999) / 1000;
  const std::uint32_t s = seconds % 60;
  return std::to_string(seconds / 60) + (s < 10 ? ":0" : ":") + std::to_string(s) + " left";
}

// Whether the printer is in loader mode, or about to be: cut off now, it
// may not start again.
bool InLoaderMode(PrinterPhase phase) {
  return phase != PrinterPhase::kOpening && phase != PrinterPhase::kWakingUp;
}

constexpr const char* kWarning = "Do not power off";
// A dialog's text is left out rather than cut to fewer columns than this.
constexpr std::size_t kShortestText = 12;

// Counts bytes, which are columns only for ASCII, as the figures padded here are. A text at or
// past the width comes back uncut.
std::string PaddedLeft(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string PaddedRight(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string PrinterHead(int printer, const std::string& serial) {
  std::string head = "#";  // appended, as the bar is
  head += std::to_string(printer);
  head += ' ';
  head += serial.empty() ? std::string("-") : serial;
  return head;
}

// The columns a live line may fill. One column is kept free: a line that
// fills the last column makes some terminals wrap, and the count of lines to
// go back up would be wrong.
std::size_t LiveColumns(int columns) {
  const int width = columns > 0 ? columns : TerminalProgress::kDefaultColumns;
  return static_cast<std::size_t>(std::max(width - 1, 1));
}

}  // namespace

TerminalStyle TerminalStyleFromEnvironment(const char* term, const char* noColor, std::string codeset) {
  TerminalStyle style;
  style.live = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  // Colour depends on live as well, so on a terminal without cursor movements neither Colored nor
  // Frame adds an escape sequence.
  style.color = style.live && (noColor == nullptr || *noColor == '\0');
  style.codeset = std::move(codeset);
  return style;
}

TerminalProgress::TerminalProgress(TerminalStyle style, UpdateTimings timings, std::function<std::uint32_t()> now)
    : style_(std::move(style)), timings_(std::move(timings)), now_(std::move(now)) {}

// Takes no lock, because event methods call it while holding mutex_; for the same reason a now_
// that called back into a locking method would deadlock. The cast makes the steady clock's tick
// wrap after about 49.7 days, and unsigned differences between ticks stay right across the wrap.
std::uint32_t TerminalProgress::Now() const {
  if (now_) return now_();
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void TerminalProgress::Change() { changed_ = true; }

void TerminalProgress::FindingPrinters() {
  std::lock_guard lock(mutex_);
  runLine_ = "finding the printers...";
  Change();
}

// A number already in printers_ gets a wholly new entry, so a printer updated again starts with a
// fresh timeline and no dialog text.
void TerminalProgress::PrinterStarted(int printer, const std::string& serial) {
  std::lock_guard lock(mutex_);
  runLine_.reset();
  printers_.insert_or_assign(printer, PrinterLine{EscapeForTerminal(serial), PrinterPhase::kOpening, std::nullopt,
                                                  PrinterTimeline(timings_, Now())});
  Change();
}

void TerminalProgress::PhaseChanged(int printer, PrinterPhase phase) {
  std::lock_guard lock(mutex_);
  const auto it = printers_.find(printer);
  if (it == printers_.end()) return;
  it->second.phase = phase;
  it->second.timeline.Phase(phase, Now());
  Change();
}

// A view equal to the last one is dropped, so a dialog that repeats itself causes no frame. The
// timeline gets the status as it came, since it searches the text for image labels.
void TerminalProgress::ProgressChanged(int printer, const ProgressView& view) {
  std::lock_guard lock(mutex_);
  const auto it = printers_.find(printer);
  if (it == printers_.end() || it->second.progress == view) return;
  it->second.progress = view;
  it->second.timeline.Status(view.status, Now());
  Change();
}

void TerminalProgress::ProgressClosed(int printer) {
  std::lock_guard lock(mutex_);
  const auto it = printers_.find(printer);
  if (it == printers_.end()) return;
  it->second.progress.reset();
  Change();
}

// An unknown number returns early, so an end told twice is counted once. With the tally on, the
// line waits in ended_ until PrinterLeft or FinalFrame moves it to the staying lines; otherwise it
// joins them at once. kNotStarted raises none of the three counts.
void TerminalProgress::PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase failedIn) {
  std::lock_guard lock(mutex_);
  const auto it = printers_.find(printer);
  if (it == printers_.end()) return;
  std::string text = PrinterHead(printer, it->second.serial) + "  ";
  switch (outcome) {
    case PrinterOutcome::kUpdated: text += "updated"; break;
    case PrinterOutcome::kAlreadyNewest: text += "already held the carried data: nothing sent"; break;
    case PrinterOutcome::kFailed: text += FailedWhen(failedIn); break;
    case PrinterOutcome::kNotStarted: text += "stopped before loader mode: nothing changed"; break;
  }
  // Only now, as the text above needed the entry's serial and the erase invalidates the iterator.
  printers_.erase(it);
  if (tally_) {
    if (outcome == PrinterOutcome::kUpdated) ++updated_;
    if (outcome == PrinterOutcome::kAlreadyNewest) ++alreadyNewest_;
    if (outcome == PrinterOutcome::kFailed) ++failed_;
    ended_[printer] = Colored(text, outcome != PrinterOutcome::kFailed);
  } else {
    stayingLines_.push_back(Colored(text, outcome != PrinterOutcome::kFailed));
  }
  Change();
}

void TerminalProgress::PrinterAppeared(int, const std::string&) {
  std::lock_guard lock(mutex_);
  Change();
}

void TerminalProgress::PrinterLeft(int printer) {
  std::lock_guard lock(mutex_);
  const auto it = ended_.find(printer);
  if (it == ended_.end()) return;
  // Off the live lines, into what stays above them.
  stayingLines_.push_back(it->second);
  ended_.erase(it);
  Change();
}

void TerminalProgress::ShowTally() {
  std::lock_guard lock(mutex_);
  tally_ = true;
  Change();
}

std::string TerminalProgress::TallyLine() {
  std::lock_guard lock(mutex_);
  return TallyText();
}

std::string TerminalProgress::TallyText() const {
  // The middle dot is not ASCII, so it is used only when the codeset is named exactly "UTF-8";
  // others get a hyphen.
  const std::string dot = style_.codeset == "UTF-8" ? " \u00b7 " : " - ";
  std::string text = "updated " + std::to_string(updated_) + dot + "already newest " + std::to_string(alreadyNewest_) +
                     dot + "failed " + std::to_string(failed_) + dot;
  return text + (printers_.empty() ? "waiting for printers" : std::to_string(printers_.size()) + " in progress");
}

void TerminalProgress::FinalWait(std::uint32_t ms) {
  std::lock_guard lock(mutex_);
  // The bench mode's printers each wait on their own: the tally says it.
  if (tally_) return;
  runLine_ = "final wait of " + std::to_string(ms / 1000) + " s (ResetTimer)";
  Change();
}

void TerminalProgress::Note(const std::string& line) {
  std::lock_guard lock(mutex_);
  std::string escaped = EscapeForTerminal(line);
  // Measured after escaping, which can lengthen a line, as the escaped form is what waits in
  // memory. A note that brings the sum to exactly kNoteBytes is kept, and a short one may still
  // fit after a longer one was dropped.
  if (noteBytes_ + escaped.size() > kNoteBytes) {
    ++notesDropped_;
  } else {
    noteBytes_ += escaped.size();
    stayingLines_.push_back(std::move(escaped));
  }
  Change();
}

// Composes the full line first, then adds the dialog or takes parts away to suit fit. For printer
// 1 with serial AB, in loader mode with 1:05 left, the full line is 68 columns. On 80 columns fit
// is 79, which leaves 9 for the dialog, so a longer one is left out. On 60 columns fit is 59:
// without the bar the line is 55 columns, and the loop stops there.
std::string TerminalProgress::LiveText(int printer, PrinterLine& line, std::uint32_t now, std::size_t fit) {
  const int percent = line.timeline.Percent(now);
  std::string dialog;
  if (line.progress) {
    const ProgressView& view = *line.progress;
    dialog = OnOneLine(view.caption);
    // The status's first line: the lines after it repeat the warning.
    const std::string status = OnOneLine(view.status.substr(0, view.status.find('\n')));
    if (!status.empty()) dialog += (dialog.empty() ? "" : ": ") + status;
    while (!dialog.empty() && dialog.back() == ' ') dialog.pop_back();
  }
  const auto compose = [&](bool serial, bool bar, bool left) {
    std::string text = "#";  // appended, as the bar is
    text += std::to_string(printer);
    if (serial) text += ' ' + (line.serial.empty() ? std::string("-") : line.serial);
    text += "  " + PaddedRight(LiveName(line.phase), kPhaseColumns) + PaddedLeft(std::to_string(percent) + "%", 4);
    if (bar) text += ' ' + Bar(percent);
    if (left) text += "  " + TimeLeft(line.timeline.RemainingMs(now));
    if (InLoaderMode(line.phase)) text += std::string("  ") + kWarning;
    return text;
  };
  // What the terminal can hold of a text in its codeset, in columns.
  const auto fits = [&](const std::string& text, std::size_t columns) {
    // FitToColumns returns a start of the text, so equal sizes mean that nothing was cut.
    return FitToColumns(text, columns, style_.codeset).size() == text.size();
  };
  std::string text = compose(true, true, true);
  // The 2 stands for the blanks before the dialog. The strict comparison leaves room for at least
  // one column and keeps the unsigned subtraction below from wrapping.
  if (!dialog.empty() && text.size() + 2 < fit) {
    const std::size_t room = fit - text.size() - 2;
    if (fits(dialog, room)) return text + "  " + dialog;
    if (room >= kShortestText) return text + "  " + FitToColumns(dialog, room, style_.codeset);
  }
  // Then the bar, the serial and the time left give way.
  for (const auto& [serial, bar, left] : {std::tuple{true, false, true}, std::tuple{false, false, true},
                                          std::tuple{false, false, false}}) {
    // The shortest form is returned even if it is still too long; Frame then cuts it to the width.
    if (text.size() <= fit) break;
    text = compose(serial, bar, left);
  }
  return text;
}

std::string TerminalProgress::Colored(const std::string& text, bool good) const {
  if (!style_.color) return text;
  return (good ? "\x1b[32m" : "\x1b[1;31m") + text + "\x1b[0m";
}

// Empties stayingLines_, so the returned string holds the only copy of those lines: a caller that
// discards it loses them.
std::string TerminalProgress::Frame(const std::vector<std::string>& liveTexts, int columns) {
  std::string out;
  if (notesDropped_ > 0) stayingLines_.push_back(DroppedLinesNote(notesDropped_));
  notesDropped_ = 0;
  noteBytes_ = 0;
  if (!style_.live) {
    for (const std::string& line : stayingLines_) out += line + "\n";
    stayingLines_.clear();
    return out;
  }
  const std::size_t fit = LiveColumns(columns);
  // Every live line ends in a line break, so the cursor rests below the last one and going up by
  // their count reaches the first. With three lines drawn before, and one staying and one live
  // line now, it goes up 3, rewrites two lines, and the final erase clears the third. A count of 0
  // is skipped because terminals take it as 1.
  if (drawnLiveLines_ > 0) out += "\x1b[" + std::to_string(drawnLiveLines_) + "A";
  for (const std::string& line : stayingLines_) out += "\r\x1b[2K" + line + "\n";
  stayingLines_.clear();
  for (const std::string& line : liveTexts) out += "\r\x1b[2K" + FitToColumns(line, fit, style_.codeset) + "\n";
  out += "\x1b[J";
  drawnLiveLines_ = liveTexts.size();
  return out;
}

std::string TerminalProgress::TakeFrame(std::uint32_t now, int columns) {
  std::lock_guard lock(mutex_);
  if (!changed_) return {};
  // With a frame at tick 1000 and a change at 1040, calls up to 1099 return nothing and leave
  // changed_ set; the call at 1100 draws the change.
  if (lastFrame_ && now - *lastFrame_ < kFrameIntervalMs) return {};
  std::vector<std::string> live;
  if (style_.live) {
    const std::size_t fit = LiveColumns(columns);
    for (auto& [printer, line] : printers_) live.push_back(LiveText(printer, line, now, fit));
    for (const auto& [printer, text] : ended_) live.push_back(text);
    if (tally_) {
      live.push_back(TallyText());
    } else if (runLine_) {
      live.push_back(*runLine_);
    }
  }
  changed_ = false;
  std::string frame = Frame(live, columns);
  // An empty frame, as on a terminal without live lines when nothing new stays, does not restart
  // the interval, so the next staying line is not held back by it.
  if (!frame.empty()) lastFrame_ = now;
  return frame;
}

// Skips the interval check of TakeFrame, so the last lines are never held back. With no live texts
// passed on, Frame goes up over the old live lines, writes the staying ones there and erases the
// rest.
std::string TerminalProgress::FinalFrame(const std::string& closingLine, bool good, int columns) {
  std::lock_guard lock(mutex_);
  printers_.clear();
  // The ended printers' lines and the tally stay.
  for (const auto& [printer, text] : ended_) stayingLines_.push_back(text);
  ended_.clear();
  if (tally_) stayingLines_.push_back(TallyText());
  runLine_.reset();
  if (!closingLine.empty()) stayingLines_.push_back(Colored(closingLine, good));
  changed_ = false;
  return Frame({}, columns);
}

// Not a pure query: Percent remembers the highest figure it gave, so asking here also sets the
// least that the live line shows from then on.
std::optional<TerminalProgress::Estimate> TerminalProgress::EstimateOf(int printer, std::uint32_t now) {
  std::lock_guard lock(mutex_);
  const auto it = printers_.find(printer);
  if (it == printers_.end()) return std::nullopt;
  return Estimate{it->second.timeline.Percent(now), it->second.timeline.RemainingMs(now)};
}

std::string TerminalProgress::LiveLine(int printer, std::uint32_t now, int columns) {
  std::lock_guard lock(mutex_);
  const auto it = printers_.find(printer);
  if (it == printers_.end()) return {};
  return LiveText(printer, it->second, now, LiveColumns(columns));
}

}  // namespace qj
