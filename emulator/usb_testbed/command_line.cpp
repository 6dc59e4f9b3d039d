#include "emulator/usb_testbed/command_line.h"

#include <charconv>
#include <string_view>

namespace qjemu {

namespace {

constexpr unsigned kMaxDevices = 32;

bool IsRunKey(std::string_view key) { return key == "timeout" || key == "netns" || key == "report"; }

}  // namespace

std::optional<Invocation> ParseCommandLine(std::span<const std::string> args, std::string& error) {
  Invocation invocation;
  Scenario& scenario = invocation.scenario;
  bool devicesNamed = false;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--help" || arg == "-h") {
      invocation.help = true;
      return invocation;
    }
    if (arg.size() < 3 || arg.substr(0, 2) != "--") {
      error = "unexpected argument \"" + std::string(arg) + "\" (the command follows --)";
      return std::nullopt;
    }
    const std::size_t eq = arg.find('=');
    const std::string_view key = arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
    const bool hasValue = eq != std::string_view::npos;
    // A flag without a value, --busy-forever, means yes.
    const std::string_view value = hasValue ? arg.substr(eq + 1) : std::string_view("yes");

    if (key == "scenario") {
      if (!hasValue || !LoadScenarioFile(std::string(value), scenario, error)) {
        if (!hasValue) error = "--scenario needs a file: --scenario=FILE";
        return std::nullopt;
      }
      devicesNamed = true;
    } else if (key == "printer") {
      scenario.devices.push_back(DefaultPrinter());
      devicesNamed = true;
      if (hasValue && !ApplyPrinterSetting(scenario.devices.back(), "serial", value, {}, error)) {
        return std::nullopt;
      }
    } else if (key == "printers") {
      unsigned n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (!hasValue || ec != std::errc() || end != value.data() + value.size() || n > kMaxDevices) {
        error = "--printers needs a number from 0 to 32";
        return std::nullopt;
      }
      for (unsigned p = 0; p < n; ++p) scenario.devices.push_back(DefaultPrinter());
      devicesNamed = true;
    } else if (key == "other") {
      scenario.devices.push_back(DefaultOther());
      devicesNamed = true;
      if (hasValue) {
        const std::size_t colon = value.find(':');
        if (colon == std::string_view::npos ||
            !ApplyOtherSetting(scenario.devices.back(), "vid", value.substr(0, colon), error) ||
            !ApplyOtherSetting(scenario.devices.back(), "pid", value.substr(colon + 1), error)) {
          if (colon == std::string_view::npos) error = "--other takes VID:PID";
          return std::nullopt;
        }
      }
    } else if (IsRunKey(key)) {
      if (!hasValue || !ApplyRunSetting(scenario, key, value, {}, error)) {
        if (!hasValue) error = "--" + std::string(key) + " needs a value";
        return std::nullopt;
      }
    } else {
      if (scenario.devices.empty()) {
        scenario.devices.push_back(DefaultPrinter());
        devicesNamed = true;
      }
      DeviceSpec& device = scenario.devices.back();
      const bool ok = device.printer ? ApplyPrinterSetting(device, key, value, {}, error)
                                     : ApplyOtherSetting(device, key, value, error);
      if (!ok) return std::nullopt;
    }
    if (scenario.devices.size() > kMaxDevices) {
      error = "at most 32 devices";
      return std::nullopt;
    }
  }
  invocation.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (invocation.command.empty()) {
    error = "no command given: qj417-emu [options] -- COMMAND [ARGS...]";
    return std::nullopt;
  }
  if (!devicesNamed) scenario.devices.push_back(DefaultPrinter());
  NameUnnamedPrinters(scenario);
  return invocation;
}

std::string UsageText() {
  return std::string(R"(Usage: qj417-emu [options] -- COMMAND [ARGS...]

Serves emulated QJ417 printers (and other devices) on an emulated USB bus and
runs COMMAND under umockdev's preload library, so that an unchanged program
using libusb sees them as connected devices. Exits with COMMAND's exit code
(128 + N when signal N ended it, 124 when the timeout ended it, 125 for a
problem of qj417-emu itself, 127 when COMMAND could not be started).

Options:
  --scenario=FILE     devices and settings from a scenario file (INI)
  --printer[=SERIAL]  a printer on the next port; settings that follow apply to it
  --printers=N        N printers with the default settings
  --other[=VID:PID]   a device of another kind on the next port
  --timeout=SECONDS   end COMMAND after this long (default: no limit)
  --netns=MODE        auto (default): a private network namespace when the
                      system allows one; private: required; shared: never
  --report=FILE|-     write the devices' end state there after COMMAND
  --help
Without any device option one printer is served.

)") + ScenarioKeysHelp();
}

}  // namespace qjemu
