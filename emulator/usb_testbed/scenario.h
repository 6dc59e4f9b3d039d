#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/printer_config.h"
#include "emulator/usb_testbed/child_process.h"
#include "emulator/usb_testbed/usb_descriptors.h"

namespace qjemu {

// The most devices one bus takes. A tool that opens every printer at once
// (a fleet run) holds one device file per printer, and umockdev's preload
// library keeps at most 50 open device files per process (it aborts the
// process with "fd_map_add(): overflow" beyond); two stay free for what else
// the command opens under /dev.
inline constexpr std::size_t kMaxDevices = 48;

// A signal that qj417-emu sends to the command's process (only to it, as
// "kill PID" does) when the printer receives a matching command: once, at
// the first match after `when.skip` matches, delayMs after the command.
// The name is the signal's without "SIG" ("INT", "TERM", "TSTP"); the
// printer never sees any of this.
struct CommandSignal {
  std::string name;
  Trigger when;  // a command step (not kImageData); kAny: any command
  std::uint32_t delayMs = 0;
  // Sent when the tool reads the reply to the request (a status or version
  // request), not when the printer receives the request.
  bool atReply = false;
};

// One device on the emulated bus, in port order.
struct DeviceSpec {
  bool printer = true;
  PrinterConfig config;    // a printer
  UsbIdentity other;       // a device of another kind
  bool serialGiven = false;
  std::vector<CommandSignal> signals;  // a printer's, in the order given
  // A printer plugged in and pulled out as a technician's hands do: off the
  // bus until the first of joinMs (milliseconds after the command starts),
  // plugged in again at each later one while it is off the bus; with
  // leaveAfterMs, pulled out that long after each update of it ended (its
  // command out of loader mode); with rejoinAfterMs, plugged in again that
  // long after each time it was pulled out. qj417-emu only.
  std::vector<std::uint32_t> joinMs;
  std::optional<std::uint32_t> leaveAfterMs;
  std::optional<std::uint32_t> rejoinAfterMs;
};

// What qj417-emu serves and how it runs the command. The same settings come
// from a scenario file or from the command line:
//
//   ; a scenario file (INI): one section per device, in port order
//   [Run]
//   timeout = 120
//   [Printer]
//   serial = QJ417-0001
//   state-file = first.state
//   no-reply = version+1
//   [Other]
//   vid = 046d
//   pid = c52b
//
// Keys are listed by ScenarioKeysHelp(); relative paths in a file are taken
// from the file's directory.
struct Scenario {
  std::vector<DeviceSpec> devices;
  NetNamespace netns = NetNamespace::kAuto;
  std::uint32_t timeoutSeconds = 0;  // 0: no limit
  std::string report;                // "": none, "-": standard output, else a file
  // A command that stops (SIGSTOP, SIGTSTP) is sent SIGCONT this long after
  // its stop; nothing: it stays stopped until something else continues it.
  std::optional<std::uint32_t> continueStoppedMs;
  // A USB recording (dlqj417 --record) whose devices and conversation are
  // served instead of emulated printers; "": none.
  std::string replay;
};

// One setting of a [Printer], [Other] or [Run] section (or the command line's
// --key=value). False with a message when the key is unknown or the value
// does not fit it; the values are outside input and checked in full.
bool ApplyPrinterSetting(DeviceSpec& device, std::string_view key, std::string_view value,
                         const std::filesystem::path& baseDir, std::string& error);
bool ApplyOtherSetting(DeviceSpec& device, std::string_view key, std::string_view value, std::string& error);
bool ApplyRunSetting(Scenario& scenario, std::string_view key, std::string_view value,
                     const std::filesystem::path& baseDir, std::string& error);

// The signal names a `signal` setting takes, without "SIG": INT, TERM, HUP,
// QUIT, KILL, TSTP, STOP, CONT, USR1, USR2, PIPE, ALRM, VTALRM, PROF, POLL,
// PWR, STKFLT, XCPU, XFSZ, SYS, TRAP, ABRT, TTIN, TTOU, WINCH, and the
// real-time signals RTMIN, RTMIN+1, ... up to the system's last.
const std::vector<std::string>& CommandSignalNames();

// A new device with the defaults: a printer, or the other kind (a mouse).
DeviceSpec DefaultPrinter();
DeviceSpec DefaultOther();

// Adds the devices and settings of a scenario file's text to scenario.
bool ParseScenarioText(std::string_view text, const std::filesystem::path& baseDir, Scenario& scenario,
                       std::string& error);
// The same for a file (read at most 1 MiB).
bool LoadScenarioFile(const std::string& path, Scenario& scenario, std::string& error);

// Gives printers without a serial of their own "QJ417-000n", n counting the
// printers from 1.
void NameUnnamedPrinters(Scenario& scenario);

// The keys and their values, for the usage text.
std::string ScenarioKeysHelp();

}  // namespace qjemu
