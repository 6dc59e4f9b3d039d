#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/emulated_usb_bus.h"
#include "platform/usb_library.h"
#include "tests/fuzz/whole_run/input_bytes.h"

namespace qj::fuzz {

// The longest a data write of 4096 bytes takes on the slowest link a
// decision sets: the emulator's link time is not cut at the write's bound,
// so one write of an image may end this much past it.
inline constexpr std::uint32_t kSlowestLinkBlockMs = 2048;

// What the tool did to one printer, as the scripted bus saw it.
struct PrinterLedger {
  struct Open {
    std::uint64_t sequence = 0;  // its place among the run's opens and writes
    bool opened = false;         // both pipes opened
    qjemu::Mode mode = qjemu::Mode::kNormal;  // the printer's mode then
  };
  // One entry per OpenPrinter (the open of "PIPE01" and the "PIPE02" after it).
  std::vector<Open> opens;
  // The place of the last write to the printer among the run's opens and
  // writes; none if nothing was ever written to it.
  std::optional<std::uint64_t> lastWrite;
  // The reset command was written (or tried) on pipes opened in loader mode.
  bool resetTriedInLoaderMode = false;
};

// The USB library the tool runs against: the emulated bus, with the printers'
// behaviour decided request by request from the input. Before each open of a
// printer, each command write and the image's data writes it takes the next
// decision from the input (docs/whole-run-fuzzer.md gives the layout) and
// puts it on the printer with the emulator's own faults; after the write the
// printer behaves well again. It records what the tool did to each printer
// and a line per decision, so that a finding can be read.
class ScriptedPrinters final : public UsbLibrary {
 public:
  ScriptedPrinters(qjemu::EmulatedUsbBus& bus, InputBytes& input);
  ~ScriptedPrinters() override;

  int UsbGetDeviceNum() override { return bus_.UsbGetDeviceNum(); }
  int UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) override {
    return bus_.UsbGetDeviceInfo(index, identification, deviceName);
  }
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override;

  const std::vector<PrinterLedger>& ledgers() const { return ledgers_; }
  // One line per decision taken, with the input offset it was read at.
  const std::vector<std::string>& trace() const { return trace_; }

 private:
  class Pipe;
  struct ImagePlan;
  struct PrinterState;

  void BeforeWrite(int printer, const std::uint8_t* data, std::uint32_t count, bool loaderPipe);
  void AfterWrite(int printer);
  void DecideCommand(int printer, const std::uint8_t* frame);
  void DecideData(int printer);
  // The content of a status report, and the version texts of a version
  // report, taken from the input; each returns what it set, for the trace.
  std::string TakeStatusContent(qjemu::Behaviour& b);
  std::string TakeVersionTexts(qjemu::PrinterModel& model);
  int IndexOf(const qjemu::PrinterModel* printer);
  void Trace(std::size_t offset, int printer, const std::string& what);

  qjemu::EmulatedUsbBus& bus_;
  InputBytes& input_;
  std::vector<PrinterLedger> ledgers_;
  std::vector<std::unique_ptr<PrinterState>> states_;
  std::vector<std::string> trace_;
  // Counts the opens and writes of the run, so that they can be put in order.
  std::uint64_t events_ = 0;
};

}  // namespace qj::fuzz
