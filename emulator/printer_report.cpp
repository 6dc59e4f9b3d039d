/*
 * Formats a printer's state as key=value text by querying the PrinterModel observers and appending
 * a line for each answer. Text taken from the printer passes through Escaped and checksums through
 * Hex4, while one walk over the command log yields both the numbered command lines and the summary
 * of images. The observers lock the printer one call at a time, so the lines describe a single
 * moment only when no transport drives the printer meanwhile.
 */
#include "emulator/printer_report.h"

#include <cstdio>

namespace qjemu {
namespace {

// Keeps a value on one line and unambiguous: a line feed becomes \x0A, and the backslash itself
// becomes \x5C, so that text already containing \x41 cannot be taken for an escaped byte.
std::string Escaped(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xE4 is negative; without the cast it would print as
    // FFFFFFE4 and not fit the buffer.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
  return out;
}

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

const char* LabelOfLetter(std::uint8_t letter) {
  for (const Area& area : kAreas) {
    if (area.letter == letter) return area.label;
  }
  return nullptr;
}

}  // namespace

// The names hold no spaces because the images line separates its entries with them. The return
// after the switch serves values outside the enumeration.
const char* ImageOutcomeName(ImageOutcome outcome) {
  switch (outcome) {
    case ImageOutcome::kNone: return "none";
    case ImageOutcome::kNotAnnounced: return "not-announced";
    case ImageOutcome::kNoArea: return "no-area";
    case ImageOutcome::kReceiving: return "receiving";
    case ImageOutcome::kAccepted: return "accepted";
    case ImageOutcome::kBadMarker: return "bad-marker";
    case ImageOutcome::kZeroCount: return "zero-count";
    case ImageOutcome::kOutsideArea: return "outside-area";
    case ImageOutcome::kBadSum: return "bad-sum";
    case ImageOutcome::kBadEnd: return "bad-end";
    case ImageOutcome::kInterrupted: return "interrupted";
  }
  return "unknown";
}

std::string FormatPrinterReport(const std::string& prefix, const PrinterModel& printer,
                                std::optional<bool> stateSaved) {
  std::string out;
  const auto line = [&out](const std::string& key, const std::string& value) { out += key + "=" + value + "\n"; };
  line(prefix + ".serial", Escaped(printer.config().serial));
  line(prefix + ".mode", printer.mode() == Mode::kLoader ? "loader" : "normal");
  const VersionInfo versions = printer.Versions();
  // Index i picks the same area in kAreas, versions and checksums, so the three must keep one
  // order.
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    line(prefix + "." + kAreas[i].label + ".version", Escaped(versions.versions[i]));
    line(prefix + "." + kAreas[i].label + ".checksum", Hex4(versions.checksums[i]));
  }
  std::string images;
  std::size_t commands = 0;
  for (const ReceivedCommand& command : printer.Commands()) {
    ++commands;
    line(prefix + ".command." + std::to_string(commands), command.Describe() + (command.accepted ? "" : " (refused)"));
    // Refused commands are numbered and listed as well; a refused start command also goes on to
    // the images summary.
    if (command.command != Command::kStartImage) continue;
    // Byte 3 of a start command carries the area letter; a letter that no area has is shown as "?"
    // before its outcome.
    const char* label = LabelOfLetter(command.frame[3]);
    if (!images.empty()) images += ' ';
    images += std::string(label != nullptr ? label : "?") + ":" + ImageOutcomeName(command.image);
  }
  line(prefix + ".images", images.empty() ? "none" : images);
  line(prefix + ".commands", std::to_string(commands));
  line(prefix + ".status-requests", std::to_string(printer.StatusRequests()));
  line(prefix + ".violations", std::to_string(printer.ProtocolViolations()));
  line(prefix + ".stray-bytes", std::to_string(printer.StrayBytes()));
  line(prefix + ".bytes-received", std::to_string(printer.BytesReceived()));
  if (stateSaved) {
    // Indexed by the numeric value of the status, so the names must stay in the order of
    // StateFileStatus.
    static constexpr const char* kAtStart[] = {"none", "absent", "loaded", "rejected"};
    line(prefix + ".state-file.at-start", kAtStart[static_cast<int>(printer.stateFileStatus())]);
    line(prefix + ".state-file.at-end", *stateSaved ? "saved" : "not-saved");
  }
  return out;
}

}  // namespace qjemu
