#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "emulator/printer_model.h"
#include "platform/clock.h"
#include "tests/support/virtual_clock.h"

namespace qjemu::test {

using Bytes = std::vector<std::uint8_t>;

// Command frames, written out here from the byte tables rather than taken
// from the emulator.
inline const Bytes kWakeUp{0x1B, 0x45, 0x57, 0x55};
inline const Bytes kVersionRequest{0x1B, 0x56, 0x23, 0x00};
inline const Bytes kEnterLoader{0x1B, 0x66, 0x67, 0x00};
inline const Bytes kResetLoader{0x1B, 0x66, 0x72, 0x00};
inline Bytes StatusRequest(std::uint8_t k) { return {0x1B, 0x56, 0x32, k}; }
inline Bytes Prepare(std::uint8_t letter) { return {0x1B, 0x66, 0x65, letter}; }
inline Bytes Start(std::uint8_t letter) { return {0x1B, 0x66, 0x74, letter}; }

inline constexpr std::uint32_t kData1Start = 0x020000;
inline constexpr std::uint32_t kData2Start = 0x0F0000;
inline constexpr std::uint32_t kData3Start = 0x170000;

// Builds an image's record stream: data records, then the end record with
// the 32-bit sum of every data record byte except the "P" markers.
class ImageStream {
 public:
  ImageStream& Data(std::uint32_t address, const Bytes& data) {
    Bytes record{'P'};
    for (std::uint32_t v : {address, static_cast<std::uint32_t>(data.size())}) {
      for (int shift = 24; shift >= 0; shift -= 8) record.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    record.insert(record.end(), data.begin(), data.end());
    for (std::size_t i = 1; i < record.size(); ++i) sum_ += record[i];
    records_.insert(records_.end(), record.begin(), record.end());
    return *this;
  }
  ImageStream& Text(std::uint32_t address, std::string_view text) {
    return Data(address, Bytes(text.begin(), text.end()));
  }
  std::uint32_t Sum() const { return sum_; }
  Bytes Build() const { return BuildWithSum(sum_); }
  Bytes BuildWithSum(std::uint32_t sum) const {
    Bytes out = records_;
    out.push_back('S');
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(sum >> shift));
    out.push_back('E');
    return out;
  }

 private:
  Bytes records_;
  std::uint32_t sum_ = 0;
};

// The writes that carry an image: 4096-byte blocks, then the rest in a tail
// zero-padded to the next multiple of 64 above it.
inline std::vector<Bytes> Blocks(const Bytes& image) {
  std::vector<Bytes> writes;
  std::size_t at = 0;
  for (; image.size() - at >= 4096; at += 4096) writes.emplace_back(image.begin() + at, image.begin() + at + 4096);
  const std::size_t rest = image.size() - at;
  if (rest > 0) {
    Bytes tail(rest / 64 * 64 + 64, 0);
    std::copy(image.begin() + at, image.end(), tail.begin());
    writes.push_back(std::move(tail));
  }
  return writes;
}

// 16-bit sum of big-endian words, written independently of the emulator.
inline std::uint16_t ReferenceChecksum(const Bytes& area) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i + 1 < area.size(); i += 2) sum = static_cast<std::uint16_t>(sum + (area[i] << 8 | area[i + 1]));
  return sum;
}

// Talks to one printer as a transport does, following its re-enumerations.
class Link {
 public:
  explicit Link(PrinterModel& printer) : printer_(printer) {}

  IoResult Send(const Bytes& bytes) { return printer_.Write(printer_.Generation(), bytes.data(), Size(bytes)); }
  Bytes Receive(std::uint32_t count, IoStatus* status = nullptr) {
    Bytes out(count);
    const IoResult r = printer_.Read(printer_.Generation(), out.data(), count);
    out.resize(r.moved);
    if (status != nullptr) *status = r.status;
    return out;
  }
  // A request and its reply.
  Bytes Ask(const Bytes& request, std::uint32_t count) {
    Send(request);
    return Receive(count);
  }
  // Prepare, start and the image's blocks, as the updater sends them.
  void SendImage(std::uint8_t letter, const Bytes& image, qj::VirtualClock& clock) {
    Send(Prepare(letter));
    clock.Sleep(10000);
    Send(Start(letter));
    for (const Bytes& block : Blocks(image)) Send(block);
  }
  // Into loader mode and back on the bus.
  void EnterLoader(qj::VirtualClock& clock) {
    Send(kEnterLoader);
    clock.Sleep(printer_.behaviour().reEnumerationMs);
  }

  static std::uint32_t Size(const Bytes& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

 private:
  PrinterModel& printer_;
};

}  // namespace qjemu::test
