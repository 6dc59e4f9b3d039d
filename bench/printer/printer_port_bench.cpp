// Overhead of the printer link itself, over pipes that live in memory: a
// write of an image block, a version report and a status report, and the
// parse of an identification text. Pauses run on a virtual clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb_library.h"
#include "printer/printer_port.h"
#include "printer/status_session.h"
#include "tests/support/virtual_clock.h"

namespace {

// A printer in memory: writes are taken whole, every read answers with the
// same reply.
class MemoryLibrary final : public qj::UsbLibrary {
 public:
  std::vector<std::uint8_t> reply;
  std::uint64_t written = 0;

  int UsbGetDeviceNum() override { return 1; }
  int UsbGetDeviceInfo(int, qj::UsbInfoBuffer identification, qj::UsbInfoBuffer name) override {
    // The two numbers match the 0x1209 and 0x0417 that Link gives its port, so enumeration finds
    // this one device.
    const std::string id = "USB\\VID_1209&PID_0417\\BENCH";
    std::memcpy(identification.data(), id.data(), id.size());
    std::memcpy(name.data(), "usb:1-1", 7);
    return 1;
  }
  std::unique_ptr<qj::PipeHandle> UsbOpenBulk3(const char*, const char*) override {
    // The pipe refers back to the library for its reply and byte count, so the library must
    // outlive it.
    return std::make_unique<Pipe>(*this);
  }

 private:
  class Pipe final : public qj::PipeHandle {
   public:
    explicit Pipe(MemoryLibrary& usb) : usb_(usb) {}
    bool Write(const std::uint8_t*, std::uint32_t count, std::uint32_t& moved) override {
      usb_.written += count;
      // The full count is reported as moved, so a write never has a remainder to send.
      moved = count;
      return true;
    }
    bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
      // A read gets at most the reply's size: asked for 256 bytes with a 48-byte reply, it moves
      // 48. No position is kept, so the next read starts at the first byte again.
      moved = static_cast<std::uint32_t>(std::min<std::size_t>(count, usb_.reply.size()));
      std::memcpy(data, usb_.reply.data(), moved);
      return true;
    }

   private:
    MemoryLibrary& usb_;
  };
};

// An opened port with its clock and library. The port refers to both, so they are declared before
// it and destroyed after it.
struct Link {
  qj::VirtualClock clock;
  MemoryLibrary usb;
  qj::PrinterPort port{usb, clock, 0x1209, 0x0417};
  Link() {
    // Enumeration comes before the open, which picks the printer by its index, here the first and
    // only one.
    port.EnumeratePrinters();
    port.OpenPrinter(0);
  }
};

void BM_WriteData(benchmark::State& state) {
  Link link;
  // The block is filled once, outside the timed loop; its size is the benchmark's argument, 4 or
  // 4096 bytes.
  const std::vector<std::uint8_t> block(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    benchmark::DoNotOptimize(link.port.WriteData(block.data(), static_cast<std::uint32_t>(block.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WriteData)->Arg(4)->Arg(4096);

void BM_VersionReport(benchmark::State& state) {
  Link link;
  link.usb.reply.assign(48, 0xA5);
  link.usb.reply[0] = 0x23;
  link.usb.reply[1] = 0x2E;
  link.usb.reply[2] = 0x00;
  qj::VersionReport report{};
  for (auto _ : state) {
    // One item is a request and its answer together, so the figure covers a write and a read.
    link.port.CmdRequestReport(qj::kReportVersion);
    benchmark::DoNotOptimize(link.port.ReadVersionReport(report));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VersionReport);

void BM_StatusReport(benchmark::State& state) {
  Link link;
  link.usb.reply.assign(256, 0);
  link.usb.reply[0] = 0xE4;
  link.usb.reply[1] = 0x56;
  link.usb.reply[2] = 0x32;
  link.usb.reply[3] = 0x30;
  // One session serves all the rounds, so its construction is not part of the measured time.
  qj::StatusSession session;
  qj::PrinterStatus status{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(session.GetStatus(link.port, qj::StatusKind::kBothBlocks, status));
    // Emptied in each round, so the pauses noted by the virtual clock do not pile up over the
    // iterations.
    link.clock.ClearSleeps();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusReport);

void BM_ParseUsbId(benchmark::State& state) {
  const std::string text = "USB\\VID_1209&PID_0417\\QJ417-000000000000000001";
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  // Works on text alone, so no Link is needed; both numbers are written to the same variables in
  // each round.
  for (auto _ : state) benchmark::DoNotOptimize(qj::ParseUsbId(text.c_str(), vid, pid));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseUsbId);

}  // namespace
