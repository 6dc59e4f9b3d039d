#pragma once

// Builds image byte streams for tests, record by record.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qj::test {

class ImageStream {
 public:
  // A data record whose count is the number of data bytes.
  ImageStream& Record(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    return RecordWithCount(address, static_cast<std::uint32_t>(data.size()), data);
  }
  // A data record head with any count, followed by the given data bytes.
  ImageStream& RecordWithCount(std::uint32_t address, std::uint32_t count, const std::vector<std::uint8_t>& data) {
    bytes_.push_back('P');
    Number(address, true);
    Number(count, true);
    for (std::uint8_t b : data) {
      bytes_.push_back(b);
      sum_ += b;
    }
    return *this;
  }
  // The end record with the running sum, plus delta.
  ImageStream& End(std::uint32_t delta = 0) { return EndWithSum(sum_ + delta); }
  ImageStream& EndWithSum(std::uint32_t sum) {
    bytes_.push_back('S');
    Number(sum, false);
    bytes_.push_back('E');
    return *this;
  }
  ImageStream& Bytes(std::initializer_list<std::uint8_t> raw) {
    bytes_.insert(bytes_.end(), raw);
    return *this;
  }
  // The stream without its last n bytes.
  ImageStream& Cut(std::size_t n) {
    bytes_.resize(bytes_.size() - n);
    return *this;
  }

  std::uint32_t sum() const { return sum_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void Number(std::uint32_t value, bool summed) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      const auto b = static_cast<std::uint8_t>(value >> shift);
      bytes_.push_back(b);
      if (summed) sum_ += b;
    }
  }

  std::vector<std::uint8_t> bytes_;
  std::uint32_t sum_ = 0;
};

inline std::vector<std::uint8_t> Filled(std::size_t n, std::uint8_t value) {
  return std::vector<std::uint8_t>(n, value);
}

}  // namespace qj::test
