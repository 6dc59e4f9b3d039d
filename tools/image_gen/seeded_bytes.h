#pragma once

#include <cstdint>

namespace qj::imagegen {

// A small deterministic byte source (SplitMix64), the same on every
// compiler and library, so that the generated images never change.
class SeededBytes {
 public:
  explicit SeededBytes(std::uint64_t seed) : state_(seed) {}

  std::uint8_t Next() {
    if (left_ == 0) {
      state_ += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = state_;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word_ = z ^ (z >> 31);
      left_ = 8;
    }
    const std::uint8_t byte = static_cast<std::uint8_t>(word_);
    word_ >>= 8;
    --left_;
    return byte;
  }

 private:
  std::uint64_t state_;
  std::uint64_t word_ = 0;
  int left_ = 0;
};

}  // namespace qj::imagegen
