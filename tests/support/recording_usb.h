#pragma once

// A recording wrapper around any USB library (the emulated bus, usually, or
// the scripted one): every write on the pipes it hands out, as the updater
// made it and as the device took it.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/usb_library.h"

namespace qj::test {

using Bytes = std::vector<std::uint8_t>;

// One write as the updater made it and as the device took it.
struct WriteRecord {
  Bytes bytes;  // what the updater asked to write
  std::uint32_t moved = 0;
  bool ok = false;
  // The bound the updater gave the write (WriteWithin); none for a write
  // with the pipe's own bound.
  std::optional<std::uint32_t> boundMs;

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
      return Record(data, count, std::nullopt, moved);
    }
    bool WriteWithin(const std::uint8_t* data, std::uint32_t count, std::uint32_t timeoutMs,
                     std::uint32_t& moved) override {
      return Record(data, count, timeoutMs, moved);
    }
    bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
      return inner_->Read(data, count, moved);
    }

   private:
    bool Record(const std::uint8_t* data, std::uint32_t count, std::optional<std::uint32_t> boundMs,
                std::uint32_t& moved) {
      WriteRecord record;
      if (data != nullptr) record.bytes.assign(data, data + count);
      record.boundMs = boundMs;
      record.ok = boundMs ? inner_->WriteWithin(data, count, *boundMs, moved) : inner_->Write(data, count, moved);
      record.moved = moved;
      writes_.push_back(std::move(record));
      return writes_.back().ok;
    }

    std::unique_ptr<PipeHandle> inner_;
    std::vector<WriteRecord>& writes_;
  };
};

}  // namespace qj::test
