#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/emulated_usb_bus.h"
#include "platform/clock.h"
#include "tests/fuzz/whole_run/input_bytes.h"
#include "tests/fuzz/whole_run/run_checks.h"
#include "tests/fuzz/whole_run/run_setup.h"
#include "tests/fuzz/whole_run/scripted_printers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_clock.h"

namespace qj::fuzz {

// The directory with the pretend executable's settings file and the log,
// kept for many runs, and the name of the single-instance guard. Sets the
// C locale, so the log holds the English texts.
struct Workspace {
  Workspace();

  test::TempDir dir;
  std::string modulePath = dir / "dlqj417";
  std::string logPath = dir / "DLQJ417.log";
  // One per process, so runs in processes side by side do not see each
  // other as a second instance.
  std::string guardName;
};

// One whole program run in one process and in virtual time, against the
// emulated printers that an input sets up and scripts.
class WholeRun {
 public:
  WholeRun(const std::uint8_t* data, std::size_t size);

  // Runs the program in the workspace (without the log of an earlier run).
  void Execute(const Workspace& workspace);
  // The run as the checks take it; valid while this object lives.
  RunRecord Record();
  // The setup, the decisions taken, the log, the exit code and the time, and
  // the problems given.
  std::string Report(const std::vector<std::string>& problems) const;

  const RunSetup& setup() const { return setup_; }
  qjemu::EmulatedUsbBus& bus() { return bus_; }
  VirtualClock& clock() { return clock_; }
  const ScriptedPrinters& printers() const { return printers_; }
  int exitCode() const { return exitCode_; }
  const std::string& log() const { return log_; }
  std::uint64_t elapsedMs() const { return elapsedMs_; }

 private:
  InputBytes input_;
  RunSetup setup_;
  VirtualClock clock_;
  qjemu::EmulatedUsbBus bus_;
  ScriptedPrinters printers_;
  int exitCode_ = -1;
  std::string log_;
  std::uint64_t elapsedMs_ = 0;
};

}  // namespace qj::fuzz
