/*
 * Writes the end of a run as text, one fact a line and in a fixed order: the run itself, then the
 * devices in the order given. A device of another kind gets its port's lines only, while a printer
 * adds the groups that its settings call for and ends with the lines of FormatPrinterReport. The
 * function only reads what it is given, so the caller collects port reports, signals and saved
 * states first.
 */
#include "emulator/usb_testbed/end_state.h"

namespace qjemu {

std::string FormatEndState(const ChildOutcome& outcome, const std::vector<DeviceEnd>& devices,
                           std::uint32_t stops) {
  std::string out;
  const auto line = [&out](const std::string& key, const std::string& value) { out += key + "=" + value + "\n"; };
  const auto yesNo = [](bool b) { return std::string(b ? "yes" : "no"); };
  line("run.exit", std::to_string(outcome.exitCode));
  line("run.timed-out", yesNo(outcome.timedOut));
  line("run.netns", outcome.privateNetns ? "private" : "shared");
  line("run.stops", std::to_string(stops));
  int printers = 0;
  int others = 0;
  for (const DeviceEnd& device : devices) {
    // Only the chosen branch raises its counter, so a printer, another device and a printer become
    // printer1, other1 and printer2.
    const std::string p = device.printer != nullptr ? "printer" + std::to_string(++printers)
                                                    : "other" + std::to_string(++others);
    line(p + ".port", device.port.portPath);
    line(p + ".on-bus", yesNo(device.port.onBus));
    line(p + ".enumerations", std::to_string(device.port.enumerations));
    line(p + ".opens", std::to_string(device.port.counters.opens));
    line(p + ".discarded-urbs", std::to_string(device.port.counters.discards));
    line(p + ".clear-halts", std::to_string(device.port.counters.clearHalts));
    if (device.printer == nullptr) continue;
    // The configured driver decides whether these lines appear, the port's driver what they say: a
    // driver that is detached at the end gives "none".
    if (!device.printer->behaviour().faults.kernelDriver.empty()) {
      const std::string& driver = device.port.kernelDriver;
      line(p + ".kernel-driver",
           (driver.empty() ? std::string("none") : driver) + (device.port.rebindPending ? " (rebind pending)" : ""));
      line(p + ".kernel-driver-detaches", std::to_string(device.port.counters.driverDetaches));
      line(p + ".kernel-driver-attaches", std::to_string(device.port.counters.driverAttaches));
    }
    // A printer without signal settings has no value here and gets no line; one whose signals
    // never went out has an empty list and gets "none".
    if (device.signalsSent) {
      std::string sent;
      for (const std::string& name : *device.signalsSent) sent += (sent.empty() ? "" : " ") + name;
      line(p + ".signals-sent", sent.empty() ? "none" : sent);
    }
    for (std::size_t k = 0; k < device.atStops.size(); ++k) {
      const std::string at = p + ".at-stop." + std::to_string(k + 1);
      line(at + ".mode", device.atStops[k].mode == Mode::kLoader ? "loader" : "normal");
      line(at + ".commands", std::to_string(device.atStops[k].commands));
    }
    out += FormatPrinterReport(p, *device.printer, device.stateSaved);
  }
  return out;
}

}  // namespace qjemu
