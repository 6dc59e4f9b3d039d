#include "emulator/usb_testbed/end_state.h"

#include <cstdio>

namespace qjemu {

namespace {

std::string Escaped(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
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

std::string FormatEndState(const ChildOutcome& outcome, const std::vector<DeviceEnd>& devices) {
  std::string out;
  const auto line = [&out](const std::string& key, const std::string& value) { out += key + "=" + value + "\n"; };
  const auto yesNo = [](bool b) { return std::string(b ? "yes" : "no"); };
  line("run.exit", std::to_string(outcome.exitCode));
  line("run.timed-out", yesNo(outcome.timedOut));
  line("run.netns", outcome.privateNetns ? "private" : "shared");
  int printers = 0;
  int others = 0;
  for (const DeviceEnd& device : devices) {
    const std::string p = device.printer != nullptr ? "printer" + std::to_string(++printers)
                                                    : "other" + std::to_string(++others);
    line(p + ".port", device.port.portPath);
    line(p + ".on-bus", yesNo(device.port.onBus));
    line(p + ".enumerations", std::to_string(device.port.enumerations));
    line(p + ".opens", std::to_string(device.port.counters.opens));
    line(p + ".discarded-urbs", std::to_string(device.port.counters.discards));
    line(p + ".clear-halts", std::to_string(device.port.counters.clearHalts));
    if (device.printer == nullptr) continue;
    const PrinterModel& printer = *device.printer;
    if (!printer.behaviour().faults.kernelDriver.empty()) {
      const std::string& driver = device.port.kernelDriver;
      line(p + ".kernel-driver",
           (driver.empty() ? std::string("none") : driver) + (device.port.rebindPending ? " (rebind pending)" : ""));
      line(p + ".kernel-driver-detaches", std::to_string(device.port.counters.driverDetaches));
      line(p + ".kernel-driver-attaches", std::to_string(device.port.counters.driverAttaches));
    }
    line(p + ".serial", Escaped(printer.config().serial));
    line(p + ".mode", printer.mode() == Mode::kLoader ? "loader" : "normal");
    const VersionInfo versions = printer.Versions();
    for (std::size_t i = 0; i < kAreas.size(); ++i) {
      line(p + "." + kAreas[i].label + ".version", Escaped(versions.versions[i]));
      line(p + "." + kAreas[i].label + ".checksum", Hex4(versions.checksums[i]));
    }
    std::string images;
    std::size_t commands = 0;
    for (const ReceivedCommand& command : printer.Commands()) {
      ++commands;
      line(p + ".command." + std::to_string(commands), command.Describe() + (command.accepted ? "" : " (refused)"));
      if (command.command != Command::kStartImage) continue;
      const char* label = LabelOfLetter(command.frame[3]);
      if (!images.empty()) images += ' ';
      images += std::string(label != nullptr ? label : "?") + ":" + ImageOutcomeName(command.image);
    }
    line(p + ".images", images.empty() ? "none" : images);
    line(p + ".commands", std::to_string(commands));
    line(p + ".status-requests", std::to_string(printer.StatusRequests()));
    line(p + ".violations", std::to_string(printer.ProtocolViolations()));
    line(p + ".stray-bytes", std::to_string(printer.StrayBytes()));
    line(p + ".bytes-received", std::to_string(printer.BytesReceived()));
    if (device.stateSaved) {
      static constexpr const char* kAtStart[] = {"none", "absent", "loaded", "rejected"};
      line(p + ".state-file.at-start", kAtStart[static_cast<int>(printer.stateFileStatus())]);
      line(p + ".state-file.at-end", *device.stateSaved ? "saved" : "not-saved");
    }
  }
  return out;
}

}  // namespace qjemu
