/*
 * Turns the program's arguments into an Invocation: a scenario, and the command to run.
 * ParseCommandLine goes through the options from left to right, and ApplyOption either adds
 * devices, changes a run setting or changes the device added last, so the order of the options
 * matters. The first option that fails leaves its message in error and ends the parse. Checks that
 * need the whole line, on the command, the replay and the default printer, come after the loop.
 */
#include "emulator/usb_testbed/command_line.h"

#include <charconv>
#include <string_view>

namespace qjemu {

namespace {


// Keys that concern the whole run. A run setting missing from this list would go to
// ApplyDeviceSetting, which takes it for a device's key and may add a printer for it.
bool IsRunKey(std::string_view key) {
  return key == "timeout" || key == "netns" || key == "report" || key == "continue-stopped" || key == "replay";
}

// One option, --key or --key=value.
struct Option {
  std::string_view key;
  std::string_view value;
  bool hasValue = false;
};

// Needs an argument that starts with "--", which ParseCommandLine has checked. The split is at the
// first '=', so a value may contain more of them: "--timeout=5" has it at 9 and gives "timeout"
// and "5". Both views point into the argument's text and must not outlive it.
Option SplitOption(std::string_view arg) {
  const std::size_t eq = arg.find('=');
  if (eq == std::string_view::npos) {
    // A flag without a value, --busy-forever, means yes.
    return {arg.substr(2), "yes", false};
  }
  return {arg.substr(2, eq - 2), arg.substr(eq + 1), true};
}

bool AddPrinters(Scenario& scenario, const Option& option, std::string& error) {
  unsigned n = 0;
  const std::string_view value = option.value;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The number must fill the whole value: "3x" stops before the end, and "-1" or an empty value
  // does not parse as unsigned.
  if (!option.hasValue || ec != std::errc() || end != value.data() + value.size() || n > kMaxDevices) {
    error = "--printers needs a number from 0 to " + std::to_string(kMaxDevices);
    return false;
  }
  // Adds to the devices already there; the limit on the total is checked by ParseCommandLine after
  // the option.
  for (unsigned p = 0; p < n; ++p) scenario.devices.push_back(DefaultPrinter());
  return true;
}

bool AddOther(Scenario& scenario, const Option& option, std::string& error) {
  scenario.devices.push_back(DefaultOther());
  if (!option.hasValue) return true;
  const std::size_t colon = option.value.find(':');
  if (colon == std::string_view::npos) {
    error = "--other takes VID:PID";
    return false;
  }
  // For "1234:5678" the colon is at 4, so vid gets "1234" and pid "5678".
  return ApplyOtherSetting(scenario.devices.back(), "vid", option.value.substr(0, colon), error) &&
         ApplyOtherSetting(scenario.devices.back(), "pid", option.value.substr(colon + 1), error);
}

// A setting of the device named last; before any device, of a new printer.
bool ApplyDeviceSetting(Scenario& scenario, const Option& option, bool& devicesNamed, std::string& error) {
  if (scenario.devices.empty()) {
    scenario.devices.push_back(DefaultPrinter());
    devicesNamed = true;
  }
  DeviceSpec& device = scenario.devices.back();
  return device.printer ? ApplyPrinterSetting(device, option.key, option.value, {}, error)
                        : ApplyOtherSetting(device, option.key, option.value, error);
}

bool ApplyOption(Scenario& scenario, const Option& option, bool& devicesNamed, std::string& error) {
  const std::string_view key = option.key;
  if (key == "scenario") {
    if (!option.hasValue) {
      error = "--scenario needs a file: --scenario=FILE";
      return false;
    }
    // Set whatever the file holds, so a scenario without devices does not get the default printer.
    devicesNamed = true;
    return LoadScenarioFile(std::string(option.value), scenario, error);
  }
  if (key == "printer") {
    scenario.devices.push_back(DefaultPrinter());
    devicesNamed = true;
    // The check of hasValue keeps the "yes" that SplitOption fills in from becoming the serial.
    return !option.hasValue || ApplyPrinterSetting(scenario.devices.back(), "serial", option.value, {}, error);
  }
  if (key == "printers") {
    devicesNamed = true;
    return AddPrinters(scenario, option, error);
  }
  if (key == "other") {
    devicesNamed = true;
    return AddOther(scenario, option, error);
  }
  if (IsRunKey(key)) {
    if (!option.hasValue) {
      error = "--" + std::string(key) + " needs a value";
      return false;
    }
    return ApplyRunSetting(scenario, key, option.value, {}, error);
  }
  return ApplyDeviceSetting(scenario, option, devicesNamed, error);
}

}  // namespace

// Help returns at once with an empty command and the later options unread, so a caller has to look
// at help before using the rest.
std::optional<Invocation> ParseCommandLine(std::span<const std::string> args, std::string& error) {
  Invocation invocation;
  Scenario& scenario = invocation.scenario;
  bool devicesNamed = false;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      // Steps past the "--" to the command's first word. Without a "--" the loop ends with i at
      // args.size(), and the command comes out empty.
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
    if (!ApplyOption(scenario, SplitOption(arg), devicesNamed, error)) return std::nullopt;
    if (scenario.devices.size() > kMaxDevices) {
      error = "at most " + std::to_string(kMaxDevices) + " devices";
      return std::nullopt;
    }
  }
  invocation.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (invocation.command.empty()) {
    error = "no command given: qj417-emu [options] -- COMMAND [ARGS...]";
    return std::nullopt;
  }
  // Checked after the loop, so that it holds wherever --replay stands, and before the default
  // printer is added, which would otherwise count as a device given. A lone printer setting is
  // refused too, since it has added a printer.
  if (!scenario.replay.empty()) {
    // The recording names the devices.
    if (!scenario.devices.empty()) {
      error = "--replay serves the devices of its recording: no printer or other device may be given";
      return std::nullopt;
    }
    return invocation;
  }
  // Tests devicesNamed and not the empty list: --printers=0 asks for a bus without devices and
  // gets one.
  if (!devicesNamed) scenario.devices.push_back(DefaultPrinter());
  // Waits until every option is in, because a later setting can still change the printer added
  // last.
  NameUnnamedPrinters(scenario);
  return invocation;
}

// Takes the device limit from kMaxDevices and the keys from ScenarioKeysHelp, so these parts need
// no edit here when they change.
std::string UsageText() {
  return R"(Usage: qj417-emu [options] -- COMMAND [ARGS...]

Serves emulated QJ417 printers (and other devices) on an emulated USB bus and
runs COMMAND under umockdev's preload library, so that an unchanged program
using libusb sees them as connected devices. Exits with COMMAND's exit code
(128 + N when signal N ended it, 124 when the timeout ended it, 125 for a
problem of qj417-emu itself or a replay that COMMAND did not follow, 127 when
COMMAND could not be started).

Options:
  --scenario=FILE     devices and settings from a scenario file (INI)
  --printer[=SERIAL]  a printer on the next port; settings that follow apply to it
  --printers=N        N printers with the default settings
  --other[=VID:PID]   a device of another kind on the next port
  --timeout=SECONDS   end COMMAND after this long (default: no limit)
  --netns=MODE        auto (default): a private network namespace when the
                      system allows one; private: required; shared: never
  --report=FILE|-     write the devices' end state there after COMMAND
  --continue-stopped=MS  send SIGCONT to COMMAND MS ms after it stops
  --replay=FILE       serve the devices and the USB conversation of a recording
                      (dlqj417 --record=FILE) instead of emulated printers: each
                      read gets the recorded bytes, each write must be the
                      recorded one; the first that differs stops the replay,
                      reported on standard error (exit code 125)
  --help
Without any device option one printer is served; a bus takes at most )" +
         std::to_string(kMaxDevices) + R"( devices.

)" + ScenarioKeysHelp();
}

}  // namespace qjemu
