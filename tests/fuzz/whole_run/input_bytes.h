#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qj::fuzz {

// The fuzzer's bytes, taken one after the other as the run needs them. Once
// they run out every further byte reads as zero, which always means "as a
// good printer does": an empty input is a run in which nothing goes wrong.
class InputBytes {
 public:
  InputBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(data == nullptr ? 0 : size) {}

  std::uint8_t Next() {
    const std::size_t at = offset_++;
    return at < size_ ? data_[at] : 0;
  }

  std::string Take(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(Next()));
    return bytes;
  }

  std::size_t Size() const { return size_; }
  // The offset of the next byte; it goes on counting beyond the input's end.
  std::size_t Offset() const { return offset_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

}  // namespace qj::fuzz
