#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "emulator/printer_model.h"

namespace qjemu {

// The technician's hands at a bench: printers plugged in at given times
// after the start and pulled out a given time after their update ended
// (DeviceSpec::joinMs, leaveAfterMs). A thread of its own looks every few
// milliseconds of real time; the bus follows each printer's presence.
//
//   BenchHands hands;
//   hands.Watch(printer, {0, 5000}, 500);  // before the printer is on the bus
//   hands.Start();                          // with the command
class BenchHands {
 public:
  BenchHands() = default;
  BenchHands(const BenchHands&) = delete;
  BenchHands& operator=(const BenchHands&) = delete;
  ~BenchHands();

  // Takes a printer with join times off the bus at once, until its first.
  void Watch(PrinterModel& printer, std::vector<std::uint32_t> joinMs, std::optional<std::uint32_t> leaveAfterMs,
             std::optional<std::uint32_t> rejoinAfterMs = std::nullopt);
  void Start();
  void Stop();

 private:
  struct Hand {
    PrinterModel* printer;
    std::vector<std::uint32_t> joinMs;
    std::optional<std::uint32_t> leaveAfterMs;
    std::size_t nextJoin = 0;
    std::size_t resetsSeen = 0;
    std::optional<std::uint32_t> leaveAt;
    std::optional<std::uint32_t> rejoinAfterMs;
    std::optional<std::uint32_t> rejoinAt;
  };

  void Run();
  void Round(std::uint32_t elapsedMs);

  std::vector<Hand> hands_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool running_ = false;
  std::chrono::steady_clock::time_point start_;
  std::thread thread_;
};

}  // namespace qjemu
