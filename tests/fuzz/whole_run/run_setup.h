#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/whole_run/input_bytes.h"

namespace qj::fuzz {

// The run as the input's first two bytes set it up (docs/whole-run-fuzzer.md).
//
//   byte 0  bits 0-1  printers on the bus, minus one (1 to 4)
//           bits 2-4  the command-line argument, from kArguments
//           bit 5     a device of another maker on the first port, before the printers
//           bit 6     a kernel driver bound to every printer
//           bit 7     LoaderTimer=0 and ResetTimer=0 in the settings file (else none given: 10 s each)
//   byte 1            the clock's start: 0 gives 1000 ms, n gives 2^32 - n x 1000 ms, so
//                     that the tick count wraps within the first n seconds of the run
struct RunSetup {
  struct Argument {
    const char* text;  // null: no argument at all
    int target;                       // the printer number it names, 0 for none
  };
  static constexpr Argument kArguments[8] = {
      {nullptr, 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}, {"0", 0}, {"3abc", 3},
  };

  int printers = 1;
  Argument argument = kArguments[0];
  bool otherDeviceFirst = false;
  bool kernelDriver = false;
  bool zeroTimers = false;
  std::uint32_t clockStart = 1000;

  static RunSetup Decode(InputBytes& in);
  std::string Describe() const;

  std::vector<std::string> Arguments() const;
  // The printers the run updates, in order: every one without a target, the
  // target alone, none when the target is beyond the printers.
  std::vector<int> Selected() const;
  std::uint32_t LoaderTimerMs() const { return zeroTimers ? 0 : 10000; }
  std::uint32_t ResetTimerMs() const { return zeroTimers ? 0 : 10000; }
  // The settings file, with the log at logPath.
  std::string SettingsText(const std::string& logPath) const;
};

}  // namespace qj::fuzz
