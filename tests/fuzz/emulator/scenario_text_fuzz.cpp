// A scenario file is outside bytes: any text is either read into devices
// and settings within their bounds, or refused with the number of a line it
// has.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "emulator/usb_testbed/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qjemu::Scenario scenario;
  std::string error;
  if (!qjemu::ParseScenarioText(text, "/cases", scenario, error)) {
    // "line N: ...", N a line of the text.
    if (error.rfind("line ", 0) != 0) std::abort();
    const unsigned long line = std::strtoul(error.c_str() + 5, nullptr, 10);
    const auto lines = static_cast<unsigned long>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (line == 0 || line > lines) std::abort();
    return 0;
  }
  if (scenario.devices.size() > qjemu::kMaxDevices) std::abort();
  const auto& names = qjemu::CommandSignalNames();
  for (const qjemu::DeviceSpec& device : scenario.devices) {
    if (!device.printer && !device.signals.empty()) std::abort();
    if (device.config.serial.size() > 24 || device.signals.size() > 16) std::abort();
    for (const qjemu::CommandSignal& signal : device.signals) {
      if (std::find(names.begin(), names.end(), signal.name) == names.end()) std::abort();
      if (signal.when.step == qjemu::Step::kImageData) std::abort();
    }
  }
  return 0;
}
