/*
 * Builds log lines and recognises them again. BuildLogLine and IsLogLine each spell out the same
 * layout, so a change to the stamp, the indent or the marks belongs in both; otherwise
 * HoldsLogLines refuses lines that BuildLogLine made.
 */
#include "diag/log_line.h"

#include "platform/formatted_text.h"

namespace qj {
namespace {

// A line without a time stamp starts with this many blanks: two more than
// the 25 columns of a stamp, so that its message stands two columns to the
// right of a stamped line's.
constexpr std::size_t kUnstampedIndent = 27;

// Keeps a message on one line, since HoldsLogLines takes each CR LF as a line's end and refuses a
// stray CR or LF before it.
std::string ReplaceLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r') out += "<CR>";
    else if (c == '\n') out += "<LF>";
    else out += c;
  }
  return out;
}

}  // namespace

std::string LevelMark(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo: return "[I]";
    case LogLevel::kTrace: return "[T]";
    case LogLevel::kError: return "[E]";
    case LogLevel::kPlain: return "   ";
  }
  return "[U]";
}

std::string BuildLogLine(const LocalTime& time, LogLevel level, std::string_view text, bool withStamp) {
  const std::string message = ReplaceLineBreaks(text);
  std::string line;
  if (withStamp) {
    line = FormatText("%04u/%02u/%02u %02u:%02u:%02u.%03u  ", unsigned{time.year}, unsigned{time.month},
                      unsigned{time.day}, unsigned{time.hour}, unsigned{time.minute}, unsigned{time.second},
                      unsigned{time.milliseconds});
  } else {
    line.assign(kUnstampedIndent, ' ');
  }
  line += LevelMark(level);
  line += message;
  line += "\r\n";
  return line;
}

bool IsLogLine(std::string_view line, bool whole) {
  static constexpr std::string_view kStamp = "dddd/dd/dd dd:dd:dd.ddd  ";
  // With whole false the start of a mark is enough: "[" passes, and so does an empty mark.
  const auto isMark = [whole](std::string_view mark) {
    for (std::string_view known : {"[I]", "[T]", "[E]", "[U]", "   "}) {
      if (whole ? mark == known : known.starts_with(mark)) return true;
    }
    return false;
  };
  const std::string_view indent = line.substr(0, kUnstampedIndent);
  // A stamp starts with a digit, so leading blanks mean the unstamped layout. A cut line of 10
  // blanks passes here with an empty mark; a whole line needs all 27 blanks and the mark, 30
  // characters at least.
  if (indent.find_first_not_of(' ') == std::string_view::npos && (indent.size() == kUnstampedIndent || !whole)) {
    if (line.size() >= kUnstampedIndent + 3 || !whole) return isMark(line.substr(indent.size(), 3));
  }
  if (whole && line.size() < kStamp.size() + 3) return false;
  // Each 'd' stands for a digit and any other character for itself; a cut line is compared only as
  // far as it goes.
  for (std::size_t i = 0; i < kStamp.size() && i < line.size(); ++i) {
    if (kStamp[i] == 'd' ? (line[i] < '0' || line[i] > '9') : line[i] != kStamp[i]) return false;
  }
  return line.size() <= kStamp.size() || isMark(line.substr(kStamp.size(), 3));
}

// Empty text counts as log lines.
bool HoldsLogLines(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    if (line.find_first_of("\r\n") != std::string_view::npos && end != std::string_view::npos) return false;
    // The text is not empty here, so size() - 1 cannot wrap around.
    if (end == std::string_view::npos) {
      // A cut line may end with the CR of its CR LF.
      return IsLogLine(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line, false) &&
             line.substr(0, line.size() - 1).find_first_of("\r\n") == std::string_view::npos;
    }
    if (!IsLogLine(line, true)) return false;
    text.remove_prefix(end + 2);
  }
  return true;
}

}  // namespace qj
