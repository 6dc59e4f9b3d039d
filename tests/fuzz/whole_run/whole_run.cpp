/*
 * Builds one updater run from fuzz input, executes it in virtual time and hands the outcome on as
 * a record for the checks or as readable text. The setup is decoded from the same input object
 * that the scripted printers draw on afterwards. Execute has to come before Record and Report,
 * because it fills in the exit code, log and elapsed time they use.
 */
#include "tests/fuzz/whole_run/whole_run.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/updater_app.h"

namespace qj::fuzz {
namespace {

// The bus of a setup: another maker's device first if asked, then the
// printers, each with the kernel driver if asked. The scripted bus that
// wraps it is built after it.
qjemu::EmulatedUsbBus& Populate(qjemu::EmulatedUsbBus& bus, const RunSetup& setup) {
  if (setup.otherDeviceFirst) bus.AddOtherDevice();
  for (int i = 0; i < setup.printers; ++i) {
    qjemu::PrinterModel& printer = bus.AddPrinter();
    if (setup.kernelDriver) printer.Change([](qjemu::Behaviour& b) { b.faults.kernelDriver = "usblp"; });
  }
  return bus;
}

}  // namespace

Workspace::Workspace() : guardName("qj417 whole-run fuzz " + std::to_string(getpid())) { setenv("LC_ALL", "C", 1); }

// Members initialise in the header's declaration order, which matters here: the clock needs the
// decoded setup, the bus needs the clock, and Populate adds the printers before the scripted bus
// wraps them.
WholeRun::WholeRun(const std::uint8_t* data, std::size_t size)
    : input_(data, size),
      setup_(RunSetup::Decode(input_)),
      clock_(setup_.clockStart),
      bus_(clock_),
      printers_(Populate(bus_, setup_), input_) {}

void WholeRun::Execute(const Workspace& workspace) {
  std::error_code ec;
  // With the error_code overload a failed removal does not throw, and a log that does not exist is
  // no error.
  std::filesystem::remove(workspace.logPath, ec);
  std::filesystem::remove(workspace.logPath + ".bak", ec);
  test::WriteFile(workspace.dir / "DLQJ417.ini", setup_.SettingsText(workspace.logPath));
  {
    // This scope destroys the app before the time and log are read, so both include whatever its
    // destructor does.
    RunEnvironment environment{clock_, printers_, workspace.modulePath};
    UpdaterApp app(std::move(environment), ParseProgramOptions(setup_.Arguments()), workspace.guardName);
    exitCode_ = app.Run();
  }
  elapsedMs_ = clock_.Elapsed();
  log_ = test::ReadFile(workspace.logPath);
}

RunRecord WholeRun::Record() {
  return RunRecord{setup_, exitCode_, log_, elapsedMs_, bus_, printers_.ledgers(), clock_};
}

std::string WholeRun::Report(const std::vector<std::string>& problems) const {
  std::string report = "setup: " + setup_.Describe() + "\ndecisions (@input offset, + once beyond the input):\n";
  for (const std::string& line : printers_.trace()) report += "  " + line + "\n";
  report += "log:\n" + log_;
  report += "exit code " + std::to_string(exitCode_) + " after " + std::to_string(elapsedMs_) +
            " ms of virtual time (bound " + std::to_string(RunBoundMs(setup_)) + " ms)\n";
  for (const std::string& problem : problems) report += "BROKEN: " + problem + "\n";
  return report;
}

}  // namespace qj::fuzz
