// What WriteTimed costs per 4096-byte block beyond the pipe itself: the copy
// into the staging buffer, the time-limit test and the progress update
// (with its message pump), over a pipe that takes every write at once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/usb_library.h"
#include "printer/printer_port.h"
#include "res/message_ids.h"
#include "ui/progress_dialog.h"
#include "update/update_dialog.h"
#include "update/image_transfer.h"

namespace {

class SinkPipe final : public qj::PipeHandle {
 public:
  bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    benchmark::DoNotOptimize(data);
    moved = count;
    return true;
  }
  bool Read(std::uint8_t*, std::uint32_t, std::uint32_t& moved) override {
    moved = 0;
    return false;
  }
};

// One printer of the model whose pipes are sinks.
class SinkUsb final : public qj::UsbLibrary {
 public:
  int UsbGetDeviceNum() override { return 1; }
  int UsbGetDeviceInfo(int index, qj::UsbInfoBuffer identification, qj::UsbInfoBuffer deviceName) override {
    if (index != 0) return 0;
    std::snprintf(identification.data(), identification.size(), "USB\\VID_%04X&PID_%04X\\SINK",
                  qj::BuiltInVendorId(), qj::BuiltInProductId());
    std::snprintf(deviceName.data(), deviceName.size(), "sink");
    return 1;
  }
  std::unique_ptr<qj::PipeHandle> UsbOpenBulk3(const char*, const char*) override {
    return std::make_unique<SinkPipe>();
  }
};

// range(0): 0 without a progress dialog, 1 with the transfer's dialog.
// range(1): full blocks of the image (248 is DATA1(M)).
void BM_WriteTimed(benchmark::State& state) {
  const bool withProgress = state.range(0) != 0;
  const auto blocks = static_cast<std::uint32_t>(state.range(1));
  const std::uint32_t length = blocks * qj::kTransferBlockSize;
  std::vector<std::uint8_t> image(length, 0x5A);

  qj::MonotonicClock clock;
  SinkUsb usb;
  qj::RunEnvironment environment{clock, usb, ""};
  std::int32_t runStatus = 0;
  qj::UpdateDialog dialog(environment, runStatus);
  qj::PrinterPort port(usb, clock);
  if (port.EnumeratePrinters() != 1 || !port.OpenPrinter(0)) {
    state.SkipWithError("the sink printer does not open");
    return;
  }
  std::unique_ptr<qj::ProgressDialog> progress;
  if (withProgress) {
    progress = std::make_unique<qj::ProgressDialog>(clock, qj::kStrCaptionUpgrade);
    progress->Open(nullptr);
    progress->SetRange(0, 100);
    progress->SetPosition(0);
  }

  for (auto _ : state) {
    // The run's time base, restarted so the bar keeps moving below 100.
    if (progress) progress->SetTimeBase(clock.TickCount(), 50200);
    int outcome = -1;
    const int ok = dialog.WriteTimed(port, image.data(), length, qj::kTransferTimeLimitMs, progress.get(), &outcome);
    if (ok != 1) state.SkipWithError("WriteTimed failed");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
  // Seconds per block, shown in ns.
  state.counters["per_block"] = benchmark::Counter(static_cast<double>(blocks),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_WriteTimed)->ArgNames({"progress", "blocks"})->ArgsProduct({{0, 1}, {248}});

}  // namespace
