#pragma once

// Helpers that the scenario tests share: printers set up in a few words,
// image memories that count or fail, and a look at a printer's end state.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulated_usb_bus.h"
#include "images/image_memory.h"
#include "tests/support/expected_commands.h"
#include "tests/support/expected_log.h"
#include "tests/support/expected_waits.h"
#include "tests/support/log_reading.h"
#include "tests/scenario/window_probe.h"
#include "tests/support/scenario_fixture.h"
#include "tests/support/virtual_clock.h"

namespace qj::test {

// Image buffers from the heap, counted; allocation number failAt (1-based)
// fails, as a system out of memory would.
class CountingImageMemory final : public ImageMemory {
 public:
  explicit CountingImageMemory(int failAt = 0) : failAt_(failAt) {}
  ~CountingImageMemory() override = default;

  std::uint8_t* Allocate(std::uint32_t length) override {
    ++allocations;
    if (allocations == failAt_) return nullptr;
    ++live;
    return new std::uint8_t[length];
  }
  void Free(std::uint8_t* block) override {
    if (block == nullptr) return;
    --live;
    delete[] block;
  }

  int allocations = 0;
  int live = 0;

 private:
  int failAt_;
};

// A clock that passes everything to another and calls onConsume whenever
// time is consumed: given to the emulated printers, it lets a test act while
// a transfer takes its time.
class HookClock final : public Clock {
 public:
  explicit HookClock(Clock& inner) : inner_(inner) {}
  std::uint32_t TickCount() override { return inner_.TickCount(); }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }
  void Consume(std::uint32_t ms) override {
    if (onConsume) onConsume();
    inner_.Consume(ms);
  }

  std::function<void()> onConsume;

 private:
  Clock& inner_;
};

inline std::string SerialOf(std::size_t printer) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "QJ417-%04zu", printer + 1);
  return serial;
}

inline std::vector<std::string> Serials(std::size_t count) {
  std::vector<std::string> serials;
  for (std::size_t i = 0; i < count; ++i) serials.push_back(SerialOf(i));
  return serials;
}

// What a new emulated printer holds, and what an area holds once erased,
// taken from printers that took part in no run.
inline AreaTexts FreshAreas() {
  VirtualClock clock;
  return AreasOf(qjemu::PrinterModel(clock));
}

inline AreaTexts ErasedAreas() {
  VirtualClock clock;
  qjemu::PrinterConfig config;
  config.initialVersions = {"", "", ""};
  return AreasOf(qjemu::PrinterModel(clock, config));
}

// Areas taken one by one from the fresh, carried or erased states.
enum class Area { kOld, kNew, kErased };

inline AreaTexts Compose(Area data1, Area data2, Area data3) {
  const AreaTexts sources[3] = {FreshAreas(), Carried(), ErasedAreas()};
  const Area chosen[3] = {data1, data2, data3};
  AreaTexts areas;
  for (int i = 0; i < 3; ++i) {
    const AreaTexts& from = sources[static_cast<int>(chosen[i])];
    areas.versions[i] = from.versions[i];
    areas.checksums[i] = from.checksums[i];
  }
  return areas;
}

// Calls action after the occurrence-th command of the printer that the
// emulator names command, from inside the printer's write.
inline void AfterCommand(qjemu::PrinterModel& printer, const std::string& command, int occurrence,
                         std::function<void()> action) {
  auto seen = std::make_shared<int>(0);
  printer.SetCommandObserver([=](const qjemu::ReceivedCommand& received) {
    if (received.Describe() == command && ++*seen == occurrence) action();
  });
}

// A printer that leaves the bus at the first byte of the skip+1-th
// occurrence of step: nothing of that write arrives.
inline void DisconnectAt(qjemu::PrinterModel& printer, qjemu::Step step, std::uint32_t skip = 0,
                         int kind = qjemu::kAnyKind, std::uint64_t atByte = 0) {
  printer.Change([&](qjemu::Behaviour& b) {
    b.faults.disconnect = qjemu::ByteFault{qjemu::Trigger{step, kind, skip, 0}, atByte};
  });
}

}  // namespace qj::test
