#include "ui/terminal_progress.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ui/terminal_text.h"

namespace qj {
namespace {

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

std::string Bar(const ProgressView& view) {
  const std::int64_t span = static_cast<std::int64_t>(view.upper) - view.lower;
  std::int64_t filled = 0;
  if (span > 0) filled = (static_cast<std::int64_t>(view.position) - view.lower) * kBarCells / span;
  filled = std::clamp<std::int64_t>(filled, 0, kBarCells);
  // Appended piece by piece: GCC 12 at -O3 takes "[" + std::string(...) for
  // an overlapping copy (-Wrestrict) where there is none.
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarCells - filled), '-');
  bar += ']';
  return bar;
}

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

}  // namespace

TerminalStyle TerminalStyleFromEnvironment(const char* term, const char* noColor, std::string codeset) {
  TerminalStyle style;
  style.live = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  style.color = style.live && (noColor == nullptr || *noColor == '\0');
  style.codeset = std::move(codeset);
  return style;
}

TerminalProgress::TerminalProgress(TerminalStyle style) : style_(std::move(style)) {}

void TerminalProgress::Change() { changed_ = true; }

void TerminalProgress::FindingPrinters() {
  std::lock_guard lock(mutex_);
  runLine_ = "finding the printers...";
  Change();
}

void TerminalProgress::PrinterStarted(int printer, const std::string& serial) {
  std::lock_guard lock(mutex_);
  runLine_.reset();
  printers_[printer] = PrinterLine{EscapeForTerminal(serial), PrinterPhase::kOpening, std::nullopt};
  Change();
}

void TerminalProgress::PhaseChanged(int printer, PrinterPhase phase) {
  std::lock_guard lock(mutex_);
  const auto it = printers_.find(printer);
  if (it == printers_.end()) return;
  it->second.phase = phase;
  Change();
}

void TerminalProgress::ProgressChanged(int printer, const ProgressView& view) {
  std::lock_guard lock(mutex_);
  const auto it = printers_.find(printer);
  if (it == printers_.end() || it->second.progress == view) return;
  it->second.progress = view;
  Change();
}

void TerminalProgress::ProgressClosed(int printer) {
  std::lock_guard lock(mutex_);
  const auto it = printers_.find(printer);
  if (it == printers_.end()) return;
  it->second.progress.reset();
  Change();
}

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
  stayingLines_.push_back(Colored(text, outcome != PrinterOutcome::kFailed));
  printers_.erase(it);
  Change();
}

void TerminalProgress::FinalWait(std::uint32_t ms) {
  std::lock_guard lock(mutex_);
  runLine_ = "final wait of " + std::to_string(ms / 1000) + " s (ResetTimer)";
  Change();
}

void TerminalProgress::Note(const std::string& line) {
  std::lock_guard lock(mutex_);
  stayingLines_.push_back(EscapeForTerminal(line));
  Change();
}

std::string TerminalProgress::LiveText(int printer, const PrinterLine& line) const {
  std::string text = PrinterHead(printer, line.serial) + "  " + PaddedRight(LiveName(line.phase), kPhaseColumns);
  if (line.progress) {
    const ProgressView& view = *line.progress;
    text += PaddedLeft(OnOneLine(view.percent), 4) + " " + Bar(view) + "  " + OnOneLine(view.caption);
    if (!view.status.empty()) text += ": " + OnOneLine(view.status);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string TerminalProgress::Colored(const std::string& text, bool good) const {
  if (!style_.color) return text;
  return (good ? "\x1b[32m" : "\x1b[1;31m") + text + "\x1b[0m";
}

std::string TerminalProgress::Frame(const std::vector<std::string>& liveTexts, int columns) {
  std::string out;
  if (!style_.live) {
    for (const std::string& line : stayingLines_) out += line + "\n";
    stayingLines_.clear();
    return out;
  }
  const int width = columns > 0 ? columns : kDefaultColumns;
  // One column is kept free: a line that fills the last column makes some
  // terminals wrap, and the count of lines to go back up would be wrong.
  const auto fit = static_cast<std::size_t>(std::max(width - 1, 1));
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
  if (lastFrame_ && now - *lastFrame_ < kFrameIntervalMs) return {};
  std::vector<std::string> live;
  if (style_.live) {
    for (const auto& [printer, line] : printers_) live.push_back(LiveText(printer, line));
    if (runLine_) live.push_back(*runLine_);
  }
  changed_ = false;
  std::string frame = Frame(live, columns);
  if (!frame.empty()) lastFrame_ = now;
  return frame;
}

std::string TerminalProgress::FinalFrame(const std::string& closingLine, bool good, int columns) {
  std::lock_guard lock(mutex_);
  printers_.clear();
  runLine_.reset();
  if (!closingLine.empty()) stayingLines_.push_back(Colored(closingLine, good));
  changed_ = false;
  return Frame({}, columns);
}

}  // namespace qj
