#pragma once

// The tests' scripted stand-in for the USB library: devices with their
// texts, pipes that record every byte written and answer reads from a script,
// writes that take time or move less than asked. Header-only and free of the
// test framework, so fuzz targets and benchmarks use it too.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb_library.h"

namespace qj::test {

using Bytes = std::vector<std::uint8_t>;

struct ScriptedDevice {
  std::string identification;  // copied as it stands, up to 256 bytes (no terminator then)
  std::string name;
  bool infoFails = false;      // UsbGetDeviceInfo returns 0
  bool writePipeFails = false;  // UsbOpenBulk3("PIPE01") gives the invalid handle
  bool readPipeFails = false;
};

// One scripted answer to a read.
struct ScriptedRead {
  Bytes bytes;
  bool ok = true;
  // Time the printer takes to answer (Clock::Consume).
  std::uint32_t delayMs = 0;
};

// One scripted outcome of a write; moved is capped at the count asked.
struct ScriptedWrite {
  bool ok = true;
  std::optional<std::uint32_t> moved;  // all of it when empty
};

// What a pipe did, in order, across all pipes of the library.
struct ScriptedTransfer {
  std::string device;
  bool write = false;
  Bytes bytes;          // written: what went out; read: what came back
  std::uint32_t count;  // bytes asked for
  std::uint32_t at;     // the clock's tick count when the transfer began
};

class ScriptedUsb final : public UsbLibrary {
 public:
  explicit ScriptedUsb(Clock* clock = nullptr) : clock_(clock) {}

  // Devices reported; deviceNum overrides the count when set.
  std::vector<ScriptedDevice> devices;
  std::optional<int> deviceNum;

  // Answers to reads, in order. With none left a read fails after the
  // backend's timeout has passed (missingReplyMs on the clock), moving nothing.
  std::deque<ScriptedRead> reads;
  std::uint32_t missingReplyMs = 5000;
  // Outcomes of writes, in order; with none left a write succeeds in full.
  std::deque<ScriptedWrite> writes;
  // Time every write takes on the clock (Clock::Consume).
  std::uint32_t writeDelayMs = 0;
  // Called before each read is answered, e.g. to script the answer from the
  // last command written.
  std::function<void(ScriptedUsb&)> beforeRead;

  std::vector<ScriptedTransfer> transfers;
  std::vector<std::string> opens;  // "PIPE01 name" for every UsbOpenBulk3 call
  int openPipes = 0;
  int deviceNumCalls = 0;

  // Everything written, as one stream, and each write separately.
  Bytes Written() const {
    Bytes all;
    for (const auto& t : transfers) {
      if (t.write) all.insert(all.end(), t.bytes.begin(), t.bytes.end());
    }
    return all;
  }
  std::vector<Bytes> Writes() const {
    std::vector<Bytes> each;
    for (const auto& t : transfers) {
      if (t.write) each.push_back(t.bytes);
    }
    return each;
  }
  std::vector<std::uint32_t> WriteTimes() const {
    std::vector<std::uint32_t> times;
    for (const auto& t : transfers) {
      if (t.write) times.push_back(t.at);
    }
    return times;
  }
  std::size_t ReadCount() const {
    return static_cast<std::size_t>(
        std::count_if(transfers.begin(), transfers.end(), [](const ScriptedTransfer& t) { return !t.write; }));
  }
  std::size_t WriteCount() const { return transfers.size() - ReadCount(); }
  void AddRead(Bytes bytes) { reads.push_back(ScriptedRead{std::move(bytes)}); }
  // The next fullWrites writes go out whole, the one after them moves only
  // moved bytes.
  void ShortWriteAfter(std::size_t fullWrites, std::uint32_t moved) {
    writes.insert(writes.end(), fullWrites, ScriptedWrite{});
    writes.push_back(ScriptedWrite{true, moved});
  }

  int UsbGetDeviceNum() override {
    ++deviceNumCalls;
    return deviceNum.value_or(static_cast<int>(devices.size()));
  }

  int UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) override {
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return 0;
    const ScriptedDevice& d = devices[static_cast<std::size_t>(index)];
    if (d.infoFails) return 0;
    std::memcpy(identification.data(), d.identification.data(),
                std::min(d.identification.size(), identification.size()));
    std::memcpy(deviceName.data(), d.name.data(), std::min(d.name.size(), deviceName.size()));
    return 1;
  }

  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override {
    if (pipeName == nullptr || deviceName == nullptr) return nullptr;
    const std::string pipe = pipeName;
    const std::string name = deviceName;
    opens.push_back(pipe + " " + name);
    const auto it = std::find_if(devices.begin(), devices.end(),
                                 [&](const ScriptedDevice& d) { return d.name == name; });
    if (it == devices.end()) return nullptr;
    const bool isWrite = pipe == kWritePipeName;
    if (!isWrite && pipe != kReadPipeName) return nullptr;
    if (isWrite ? it->writePipeFails : it->readPipeFails) return nullptr;
    return std::make_unique<Pipe>(*this, name, isWrite);
  }

 private:
  class Pipe final : public PipeHandle {
   public:
    Pipe(ScriptedUsb& usb, std::string device, bool isWrite)
        : usb_(usb), device_(std::move(device)), isWrite_(isWrite) {
      ++usb_.openPipes;
    }
    ~Pipe() override { --usb_.openPipes; }

    bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
      moved = 0;
      if (!isWrite_) return false;
      ScriptedWrite outcome;
      if (!usb_.writes.empty()) {
        outcome = usb_.writes.front();
        usb_.writes.pop_front();
      }
      const std::uint32_t at = usb_.Now();
      usb_.Consume(usb_.writeDelayMs);
      moved = std::min(outcome.moved.value_or(count), count);
      usb_.transfers.push_back({device_, true, Bytes(data, data + moved), count, at});
      return outcome.ok;
    }

    bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
      moved = 0;
      if (isWrite_) return false;
      const std::uint32_t at = usb_.Now();
      if (usb_.beforeRead) usb_.beforeRead(usb_);
      if (usb_.reads.empty()) {
        usb_.Consume(usb_.missingReplyMs);
        usb_.transfers.push_back({device_, false, {}, count, at});
        return false;
      }
      ScriptedRead reply = std::move(usb_.reads.front());
      usb_.reads.pop_front();
      usb_.Consume(reply.delayMs);
      // Never more than asked: a longer answer is an overflow, as on USB.
      moved = static_cast<std::uint32_t>(std::min<std::size_t>(reply.bytes.size(), count));
      std::copy_n(reply.bytes.begin(), moved, data);
      usb_.transfers.push_back({device_, false, Bytes(data, data + moved), count, at});
      return reply.ok && reply.bytes.size() <= count;
    }

   private:
    ScriptedUsb& usb_;
    std::string device_;
    bool isWrite_;
  };

  std::uint32_t Now() const { return clock_ != nullptr ? clock_->TickCount() : 0; }
  void Consume(std::uint32_t ms) {
    if (clock_ != nullptr && ms != 0) clock_->Consume(ms);
  }

  Clock* clock_;
};

}  // namespace qj::test
