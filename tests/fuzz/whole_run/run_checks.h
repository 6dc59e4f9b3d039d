#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/emulated_usb_bus.h"
#include "platform/clock.h"
#include "tests/fuzz/whole_run/run_setup.h"
#include "tests/fuzz/whole_run/scripted_printers.h"
#include "tests/support/virtual_clock.h"

namespace qj::fuzz {

// The most virtual time a run of this setup may take, whatever the printers
// do: every mandated wait of every printer, with every transfer and time
// limit taken to its end (docs/whole-run-fuzzer.md derives it).
std::uint64_t RunBoundMs(const RunSetup& setup);

// A finished run: the program has ended and its objects are gone.
struct RunRecord {
  const RunSetup& setup;
  int exitCode;
  std::string log;  // the log file's bytes
  std::uint64_t elapsedMs;
  qjemu::EmulatedUsbBus& bus;
  const std::vector<PrinterLedger>& ledgers;
  // The run's clock; the checks move it on to let printers come back from a
  // re-enumeration before they look at who is still on the bus.
  VirtualClock& clock;
};

// The invariants that hold for every run, whatever the printers did: each
// one that does not hold gives a line. Empty for a sound run.
std::vector<std::string> CheckRun(const RunRecord& run);

}  // namespace qj::fuzz
