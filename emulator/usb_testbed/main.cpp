// qj417-emu: serves emulated QJ417 printers on an emulated USB bus and runs a
// command against them, unchanged, through the real libusb:
//
//   qj417-emu --printers=2 --report=- -- build/app/dlqj417
//
// See UsageText() and docs/e2e-harness.md.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "emulator/printer_config.h"
#include "emulator/printer_model.h"
#include "emulator/replayed_printer.h"
#include "emulator/usb_recording.h"
#include "emulator/usb_replay.h"
#include "emulator/usb_testbed/child_process.h"
#include "emulator/usb_testbed/command_line.h"
#include "emulator/usb_testbed/bench_hands.h"
#include "emulator/usb_testbed/command_signals.h"
#include "emulator/usb_testbed/end_state.h"
#include "emulator/usb_testbed/usb_testbed.h"

namespace {

constexpr int kExitHarnessError = 125;
constexpr const char* kPrinterMaker = "ORVAN";
constexpr const char* kPrinterProduct = "QJ417";
constexpr const char* kOpenFilterLibrary = "libqj417-emu-open-filter.so";
// The stops of the command whose printer states the report gives.
constexpr std::size_t kMaxReportedStops = 16;

// umockdev's uevents (a device added or removed) are built from the device's
// sysfs entry, which only a process under the preload library sees in the
// testbed: so this process runs under it as well. Returns only when it
// already does, or when it cannot re-execute itself.
void RunUnderPreload(char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, qjemu::kUmockdevPreload) != nullptr) return;
  std::string value = preload != nullptr && *preload != '\0' ? std::string(preload) + ":" : std::string();
  setenv("LD_PRELOAD", (value + qjemu::kUmockdevPreload).c_str(), 1);
  // A sanitizer runtime insists on coming first among the loaded libraries;
  // under a preload library it cannot. The check only, not the sanitizer, is
  // turned off, here and for the command.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS",
         ((asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0")
             .c_str(),
         1);
  execv("/proc/self/exe", argv);
  std::fprintf(stderr, "qj417-emu: cannot run under %s: %s\n", qjemu::kUmockdevPreload, std::strerror(errno));
  std::exit(kExitHarnessError);
}

// The open filter library beside this executable.
std::string OpenFilterPath() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
  dir = dir.substr(0, dir.find_last_of('/') + 1);
  return dir + kOpenFilterLibrary;
}

bool WriteReport(const std::string& where, const std::string& text) {
  if (where == "-") {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return true;
  }
  std::ofstream out(where, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string error;
  const auto invocation = qjemu::ParseCommandLine(args, error);
  if (!invocation) {
    std::fprintf(stderr, "qj417-emu: %s\nRun qj417-emu --help for the options.\n", error.c_str());
    return kExitHarnessError;
  }
  if (invocation->help) {
    std::fputs(qjemu::UsageText().c_str(), stdout);
    return 0;
  }
  RunUnderPreload(argv);
  const qjemu::Scenario& scenario = invocation->scenario;

  // The testbed goes first, the printers its nodes serve after it, their
  // clock last.
  qjemu::TransportClock clock;
  // --replay: the recording that the replayed printers serve.
  std::unique_ptr<qjemu::ReplayUsbLibrary> replay;
  std::vector<std::unique_ptr<qjemu::PrinterModel>> printers;
  // Goes after the printers it plugs in and pulls out, so that it is gone
  // before them.
  qjemu::BenchHands hands;
  qjemu::UsbTestbed testbed(clock);
  if (!scenario.replay.empty()) {
    qjemu::UsbRecording recording;
    if (!qjemu::ReadUsbRecordingFile(scenario.replay, recording, error)) {
      std::fprintf(stderr, "qj417-emu: %s\n", error.c_str());
      return kExitHarnessError;
    }
    if (const std::string note = qjemu::RecordingEndNote(recording); !note.empty()) {
      std::fprintf(stderr, "qj417-emu: %s: %s; the replay serves it up to there\n", scenario.replay.c_str(),
                   note.c_str());
    }
    const auto devices = qjemu::RecordedDevices(recording);
    replay = std::make_unique<qjemu::ReplayUsbLibrary>(std::move(recording), clock);
    const qjemu::PrinterConfig printerIds;
    for (const qjemu::RecordedDevice& device : devices) {
      const bool isPrinter = device.vendorId == printerIds.vendorId && device.productId == printerIds.productId;
      qjemu::PrinterModel* printer = nullptr;
      if (isPrinter) {
        printers.push_back(std::make_unique<qjemu::ReplayedPrinter>(clock, *replay, device.device));
        printer = printers.back().get();
      }
      const qjemu::UsbIdentity identity{device.vendorId, device.productId, 0x0100,
                                        isPrinter ? kPrinterMaker : "", isPrinter ? kPrinterProduct : "",
                                        device.serial, isPrinter};
      if (!testbed.AddDevice(identity, printer)) {
        std::fprintf(stderr, "qj417-emu: %s\n", testbed.error().c_str());
        return kExitHarnessError;
      }
    }
  }
  for (const qjemu::DeviceSpec& device : scenario.devices) {
    qjemu::PrinterModel* printer = nullptr;
    qjemu::UsbIdentity identity = device.other;
    if (device.printer) {
      printers.push_back(std::make_unique<qjemu::PrinterModel>(clock, device.config));
      printer = printers.back().get();
      if (printer->stateFileStatus() == qjemu::StateFileStatus::kRejected) {
        std::fprintf(stderr, "qj417-emu: %s is no state of this printer; it starts new\n",
                     device.config.stateFile.c_str());
      }
      identity = qjemu::UsbIdentity{device.config.vendorId, device.config.productId, 0x0100, kPrinterMaker,
                                    kPrinterProduct, device.config.serial, true};
      // Before the bus takes it: a printer that joins later starts off it.
      hands.Watch(*printer, device.joinMs, device.leaveAfterMs, device.rejoinAfterMs);
    }
    if (!testbed.AddDevice(identity, printer)) {
      std::fprintf(stderr, "qj417-emu: %s\n", testbed.error().c_str());
      return kExitHarnessError;
    }
  }

  // Goes after the printers it watches, so that it is gone before them.
  qjemu::CommandSignals signals;
  {
    std::size_t nextPrinter = 0;
    for (const qjemu::DeviceSpec& device : scenario.devices) {
      if (device.printer) signals.Watch(*printers[nextPrinter++], device.signals);
    }
  }

  qjemu::ChildOptions options;
  options.argv = invocation->command;
  options.started = [&signals](int pid) { signals.SetTarget(pid); };
  std::uint32_t stops = 0;
  std::vector<std::vector<qjemu::PrinterAtStop>> atStops(printers.size());
  options.stopped = [&] {
    if (++stops <= kMaxReportedStops) {
      for (std::size_t i = 0; i < printers.size(); ++i) {
        atStops[i].push_back({printers[i]->mode(), printers[i]->Commands().size()});
      }
    }
    if (scenario.continueStoppedMs) signals.SendLater(SIGCONT, *scenario.continueStoppedMs);
  };
  // The open filter goes first, so that it sees the paths the command opens
  // before umockdev's preload redirects them.
  // Appended piece by piece: GCC 12 at -O3 takes ":" + std::string(...) for an
  // overlapping copy (-Wrestrict) where there is none.
  std::string preloads = OpenFilterPath();
  if (const char* preload = std::getenv("LD_PRELOAD")) {
    preloads += ':';
    preloads += preload;
  }
  options.environment.emplace_back("LD_PRELOAD", preloads);
  options.environment.emplace_back("QJ417_EMU_DENIED_NODES", testbed.deniedNodesFile());
  options.netns = scenario.netns;
  options.timeoutSeconds = scenario.timeoutSeconds;
  testbed.Start();
  hands.Start();
  const qjemu::ChildOutcome outcome = qjemu::RunChild(options);
  hands.Stop();
  signals.SetTarget(0);
  testbed.Stop();
  if (!outcome.error.empty()) std::fprintf(stderr, "qj417-emu: %s\n", outcome.error.c_str());
  if (outcome.timedOut) {
    std::fprintf(stderr, "qj417-emu: the command did not end within %u s and was stopped\n",
                 scenario.timeoutSeconds);
  }

  std::vector<qjemu::DeviceEnd> ends;
  const auto ports = testbed.Ports();
  std::size_t nextPrinter = 0;
  bool saved = true;
  for (std::size_t i = 0; i < scenario.devices.size(); ++i) {
    qjemu::DeviceEnd end;
    end.port = ports[i];
    if (scenario.devices[i].printer) {
      qjemu::PrinterModel& printer = *printers[nextPrinter];
      end.printer = &printer;
      end.atStops = atStops[nextPrinter++];
      if (!scenario.devices[i].signals.empty()) end.signalsSent = signals.Sent(printer);
      if (!scenario.devices[i].config.stateFile.empty()) {
        end.stateSaved = printer.SaveState();
        saved = saved && *end.stateSaved;
      }
    }
    ends.push_back(end);
  }
  if (!saved) std::fprintf(stderr, "qj417-emu: a printer's state file could not be written\n");
  if (replay) {
    const std::string differed = replay->Outcome();
    if (!differed.empty()) {
      std::fprintf(stderr, "qj417-emu: %s: %s", scenario.replay.c_str(), differed.c_str());
      return kExitHarnessError;
    }
  }
  if (!scenario.report.empty() && !WriteReport(scenario.report, qjemu::FormatEndState(outcome, ends, stops))) {
    std::fprintf(stderr, "qj417-emu: cannot write the report to %s\n", scenario.report.c_str());
    return kExitHarnessError;
  }
  return outcome.exitCode;
}
