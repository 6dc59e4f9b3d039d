#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/usb_testbed/scenario.h"

namespace qjemu {

// qj417-emu [options] -- COMMAND [ARGS...]
//
//   --scenario=FILE   devices and run settings from a scenario file
//   --printer[=SERIAL] a printer on the next port; --key=value settings that
//                     follow apply to it
//   --printers=N      N printers with the default settings
//   --other[=VID:PID] a device of another kind on the next port
//   --timeout=S, --netns=auto|private|shared, --report=FILE|-,
//   --continue-stopped=MS
//   --help
//
// A printer setting before any device adds a printer first. Without any
// device option one printer is served.
struct Invocation {
  Scenario scenario;
  std::vector<std::string> command;
  bool help = false;
};

// Nothing (and a message) when the arguments are wrong.
std::optional<Invocation> ParseCommandLine(std::span<const std::string> args, std::string& error);

std::string UsageText();

}  // namespace qjemu
