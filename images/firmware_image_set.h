#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "images/carried_images.h"
#include "images/firmware_image.h"
#include "images/image_memory.h"
#include "images/image_source.h"

namespace qj {

// Transfer times count tenths of a second.
constexpr std::uint32_t MsFromTenths(std::uint32_t tenths) { return tenths * 100u; }

// The three images in transfer order (DATA1(M), DATA2(T), DATA3(F)). Empty
// (no buffers, every length 0) until LoadImages succeeds, and again after
// ReleaseImages.
class FirmwareImageSet {
 public:
  // Added to the images' transfer times for the whole transfer's time base.
  static constexpr std::uint32_t kTransferTimeAddend = 30;

  // The carried images.
  explicit FirmwareImageSet(ImageMemory& memory = HeapImageMemory());
  // Another set of images; their bytes must outlive the set.
  explicit FirmwareImageSet(std::span<const ImageSource, kImageCount> sources,
                            ImageMemory& memory = HeapImageMemory());
  FirmwareImageSet(const FirmwareImageSet&) = delete;
  FirmwareImageSet& operator=(const FirmwareImageSet&) = delete;
  ~FirmwareImageSet();

  // Assembles every image into its own buffer and validates it. 1 when all
  // three are loaded and valid; 0 when memory runs out or an image does not
  // validate, and then no buffer is held.
  int LoadImages();
  // Frees whatever buffers are held; safe at any time, any number of times.
  void ReleaseImages();

  std::span<const FirmwareImage, kImageCount> images() const { return images_; }
  const FirmwareImage& image(std::size_t index) const { return images_.at(index); }
  // Tenths of a second for the whole transfer; 0 until LoadImages succeeds.
  std::uint32_t expectedTransferTime() const { return expectedTransferTime_; }

 private:
  ImageMemory& memory_;
  std::array<FirmwareImage, kImageCount> images_;
  std::uint32_t expectedTransferTime_ = 0;
};

}  // namespace qj
