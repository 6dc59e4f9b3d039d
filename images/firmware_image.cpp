/*
 * Keeps an image as views into its constant source bytes and, on request, joins them into one
 * block obtained from an ImageMemory. The views own nothing; the block belongs to buffer_, whose
 * deleter returns it to the memory that supplied it.
 */
#include "images/firmware_image.h"

#include <algorithm>
#include <cstring>

namespace qj {

FirmwareImage::FirmwareImage(const ImageSource& source)
    : label_(source.label),
      kind_(source.kind),
      totalLength_(static_cast<std::uint32_t>(source.data.size())),
      expectedVersion_(source.expectedVersion),
      expectedChecksum_(source.expectedChecksum),
      transferTime_(source.transferTime) {
  // A source of 300,000 bytes gives pieces of 147,456, 147,456 and 5,088; an empty one gives none.
  for (std::size_t offset = 0; offset < source.data.size(); offset += kPieceSize) {
    pieces_.push_back(source.data.subspan(offset, std::min<std::size_t>(kPieceSize, source.data.size() - offset)));
  }
}

bool FirmwareImage::Assemble(ImageMemory& memory) {
  length_ = totalLength_;
  std::uint8_t* block = memory.Allocate(length_);
  if (block == nullptr) {
    length_ = 0;
    return false;
  }
  // Owned before the copying starts; assigning also frees any block held from before.
  buffer_ = std::unique_ptr<std::uint8_t[], ImageBufferDeleter>(block, ImageBufferDeleter{&memory});
  std::uint8_t* out = block;
  for (const Piece& piece : pieces_) {
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  }
  return true;
}

void FirmwareImage::Release() {
  length_ = 0;
  buffer_.reset();
}

}  // namespace qj
