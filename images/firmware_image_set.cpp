#include "images/firmware_image_set.h"

#include "images/validate_image.h"

namespace qj {

FirmwareImageSet::FirmwareImageSet(ImageMemory& memory) : FirmwareImageSet(CarriedImages(), memory) {}

FirmwareImageSet::FirmwareImageSet(std::span<const ImageSource, kImageCount> sources, ImageMemory& memory)
    : memory_(memory), images_{FirmwareImage(sources[0]), FirmwareImage(sources[1]), FirmwareImage(sources[2])} {}

FirmwareImageSet::~FirmwareImageSet() { ReleaseImages(); }

int FirmwareImageSet::LoadImages() {
  // Whatever an earlier load left is freed rather than dropped.
  ReleaseImages();
  expectedTransferTime_ = 0;
  for (FirmwareImage& image : images_) {
    // A failed allocation or validation leaves nothing held and every length
    // 0, whichever image it hits.
    if (!image.Assemble(memory_) || ValidateImage(image.buffer(), image.length()) == 0) {
      ReleaseImages();
      return 0;
    }
  }
  std::uint32_t total = kTransferTimeAddend;
  for (const FirmwareImage& image : images_) total += image.transferTime();
  expectedTransferTime_ = total;
  return 1;
}

void FirmwareImageSet::ReleaseImages() {
  for (FirmwareImage& image : images_) image.Release();
}

}  // namespace qj
