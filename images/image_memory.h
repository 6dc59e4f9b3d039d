#pragma once

#include <cstdint>

namespace qj {

// Where the image set takes its buffers from. Tests substitute a memory that
// fails chosen allocations.
class ImageMemory {
 public:
  virtual ~ImageMemory() = default;
  // A block of length bytes, or null when there is not enough memory.
  virtual std::uint8_t* Allocate(std::uint32_t length) = 0;
  // Gives back a block that Allocate returned.
  virtual void Free(std::uint8_t* block) = 0;
};

// The process heap; an allocation that fails returns null.
ImageMemory& HeapImageMemory();

}  // namespace qj
