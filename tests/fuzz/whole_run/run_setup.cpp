/*
 * Turns two input bytes into the settings of one run; the other methods derive the command line,
 * settings file, selected printers and description from those fields alone, reading no more input.
 */
#include "tests/fuzz/whole_run/run_setup.h"

namespace qj::fuzz {

RunSetup RunSetup::Decode(InputBytes& in) {
  RunSetup setup;
  const std::uint8_t flags = in.Next();
  // The masks keep any byte value in range: 0x15 gives 2 printers and kArguments[5], whose target
  // 5 is beyond them.
  setup.printers = (flags & 0x03) + 1;
  setup.argument = kArguments[(flags >> 2) & 0x07];
  setup.otherDeviceFirst = (flags & 0x20) != 0;
  setup.kernelDriver = (flags & 0x40) != 0;
  setup.zeroTimers = (flags & 0x80) != 0;
  const std::uint8_t start = in.Next();
  // Zero needs its own case, since 2^32 would be cut to 0 in 32 bits; 5 gives 4294962296, 5000 ms
  // before the wrap.
  setup.clockStart = start == 0 ? 1000u : static_cast<std::uint32_t>(0x100000000ull - start * 1000ull);
  return setup;
}

std::string RunSetup::Describe() const {
  std::string text = std::to_string(printers) + (printers == 1 ? " printer" : " printers");
  text += argument.text != nullptr ? ", argument \"" + std::string(argument.text) + "\"" : ", no argument";
  if (otherDeviceFirst) text += ", another maker's device first";
  if (kernelDriver) text += ", kernel drivers bound";
  text += zeroTimers ? ", LoaderTimer=0 ResetTimer=0" : ", default timers";
  text += ", clock starts at " + std::to_string(clockStart);
  return text;
}

std::vector<std::string> RunSetup::Arguments() const {
  if (argument.text == nullptr) return {};
  return {argument.text};
}

std::vector<int> RunSetup::Selected() const {
  std::vector<int> selected;
  // Target 0 stands for no argument and for "0" alike. The results are zero-based, so target 3 of
  // 4 printers gives index 2.
  if (argument.target == 0) {
    for (int i = 0; i < printers; ++i) selected.push_back(i);
  } else if (argument.target <= printers) {
    selected.push_back(argument.target - 1);
  }
  return selected;
}

std::string RunSetup::SettingsText(const std::string& logPath) const {
  std::string text = "[Main]\nLogFilePath=" + logPath + "\n";
  if (zeroTimers) text += "LoaderTimer=0\nResetTimer=0\n";
  return text;
}

}  // namespace qj::fuzz
