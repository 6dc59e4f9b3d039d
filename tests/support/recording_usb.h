#pragma once

// USB library doubles for the phase tests: a recording wrapper around any
// library (the emulated bus, usually), and a scripted single device whose
// replies are given byte for byte.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/usb_library.h"
#include "printer/printer_port.h"

namespace qj::test {

using Bytes = std::vector<std::uint8_t>;

// One write as the updater made it and as the device took it.
struct WriteRecord {
  Bytes bytes;  // what the updater asked to write
  std::uint32_t moved = 0;
  bool ok = false;

  bool Complete() const { return ok && moved == bytes.size(); }
};

// Passes every call to its target and records each write on the pipes it
// hands out, across all of them, in order.
class RecordingUsb final : public UsbLibrary {
 public:
  explicit RecordingUsb(UsbLibrary& target) : target(&target) {}

  UsbLibrary* target;
  std::vector<WriteRecord> writes;

  int UsbGetDeviceNum() override { return target->UsbGetDeviceNum(); }
  int UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) override {
    return target->UsbGetDeviceInfo(index, identification, deviceName);
  }
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override {
    auto inner = target->UsbOpenBulk3(pipeName, deviceName);
    if (!inner) return nullptr;
    return std::make_unique<Pipe>(std::move(inner), writes);
  }

  // The sizes of the writes from the first'th on, as runs of equal sizes:
  // (size, how many in a row).
  std::vector<std::pair<std::size_t, std::size_t>> WriteRuns(std::size_t first = 0) const {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = first; i < writes.size(); ++i) {
      const std::size_t size = writes[i].bytes.size();
      if (!runs.empty() && runs.back().first == size) ++runs.back().second;
      else runs.emplace_back(size, 1);
    }
    return runs;
  }

 private:
  class Pipe final : public PipeHandle {
   public:
    Pipe(std::unique_ptr<PipeHandle> inner, std::vector<WriteRecord>& writes)
        : inner_(std::move(inner)), writes_(writes) {}
    bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
      WriteRecord record;
      if (data != nullptr) record.bytes.assign(data, data + count);
      record.ok = inner_->Write(data, count, moved);
      record.moved = moved;
      writes_.push_back(std::move(record));
      return writes_.back().ok;
    }
    bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
      return inner_->Read(data, count, moved);
    }

   private:
    std::unique_ptr<PipeHandle> inner_;
    std::vector<WriteRecord>& writes_;
  };
};

// One printer of the model that takes every write and answers each read with
// the next scripted reply (cut to the count asked). With no reply left a read
// fails, as a backend's timeout would end it.
class ScriptedUsb final : public UsbLibrary {
 public:
  static constexpr const char* kDeviceName = "scripted:1";

  explicit ScriptedUsb(Clock& clock) : clock_(clock) {}

  std::deque<Bytes> replies;
  // Time every write takes on the clock (Clock::Consume).
  std::uint32_t writeDelayMs = 0;
  // The write (counted from 0 over the library's life) that moves only
  // shortWriteMoves bytes.
  std::optional<std::size_t> shortWriteAt;
  std::uint32_t shortWriteMoves = 0;
  std::size_t writesSeen = 0;

  int UsbGetDeviceNum() override { return 1; }
  int UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) override {
    if (index != 0) return 0;
    std::snprintf(identification.data(), identification.size(), "USB\\VID_%04X&PID_%04X\\SCRIPTED",
                  BuiltInVendorId(), BuiltInProductId());
    std::snprintf(deviceName.data(), deviceName.size(), "%s", kDeviceName);
    return 1;
  }
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override {
    if (pipeName == nullptr || deviceName == nullptr || std::strcmp(deviceName, kDeviceName) != 0) return nullptr;
    if (std::strcmp(pipeName, kWritePipeName) == 0) return std::make_unique<Pipe>(*this, true);
    if (std::strcmp(pipeName, kReadPipeName) == 0) return std::make_unique<Pipe>(*this, false);
    return nullptr;
  }

 private:
  class Pipe final : public PipeHandle {
   public:
    Pipe(ScriptedUsb& usb, bool writes) : usb_(usb), writes_(writes) {}
    bool Write(const std::uint8_t*, std::uint32_t count, std::uint32_t& moved) override {
      moved = 0;
      if (!writes_) return false;
      if (usb_.writeDelayMs != 0) usb_.clock_.Consume(usb_.writeDelayMs);
      const bool cut = usb_.shortWriteAt == usb_.writesSeen++;
      moved = cut ? std::min(count, usb_.shortWriteMoves) : count;
      return true;
    }
    bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
      moved = 0;
      if (writes_ || usb_.replies.empty()) return false;
      const Bytes reply = std::move(usb_.replies.front());
      usb_.replies.pop_front();
      moved = static_cast<std::uint32_t>(std::min<std::size_t>(count, reply.size()));
      std::copy_n(reply.begin(), moved, data);
      return true;
    }

   private:
    ScriptedUsb& usb_;
    bool writes_;
  };

  Clock& clock_;
};

// A 48-byte version report: the header, the three version fields taken as
// raw bytes (zero bytes included, cut or zero-padded to their width), the
// three checksums high byte first, and every byte the report does not
// define set to filler.
inline Bytes VersionReportBytes(const std::string& data1, const std::string& data2, const std::string& data3,
                                std::uint16_t checksum1, std::uint16_t checksum2, std::uint16_t checksum3,
                                std::uint8_t filler = 0x5A) {
  Bytes report(48, filler);
  report[0] = 0x23;
  report[1] = 0x2E;
  report[2] = 0x00;
  const auto put = [&report](std::size_t at, std::size_t width, const std::string& text) {
    for (std::size_t i = 0; i < width; ++i) report[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
  };
  put(6, 6, data1);
  put(12, 6, data2);
  put(30, 3, data3);
  const auto word = [&report](std::size_t at, std::uint16_t value) {
    report[at] = static_cast<std::uint8_t>(value >> 8);
    report[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
  };
  word(36, checksum1);
  word(38, checksum2);
  word(44, checksum3);
  return report;
}

}  // namespace qj::test
