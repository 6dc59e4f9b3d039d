/*
 * Hands out image buffers from the heap through one static object, built on the first call and
 * shared afterwards.
 */
#include "images/image_memory.h"

#include <new>

namespace qj {
namespace {

class HeapMemory final : public ImageMemory {
 public:
  std::uint8_t* Allocate(std::uint32_t length) override {
    return new (std::nothrow) std::uint8_t[length];
  }
  void Free(std::uint8_t* block) override { delete[] block; }
};

}  // namespace

ImageMemory& HeapImageMemory() {
  static HeapMemory memory;
  return memory;
}

}  // namespace qj
