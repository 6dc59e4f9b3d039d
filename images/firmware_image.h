#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "images/image_memory.h"
#include "images/image_source.h"

namespace qj {

// Gives an image buffer back to the memory it came from.
struct ImageBufferDeleter {
  ImageMemory* memory = nullptr;
  void operator()(std::uint8_t* block) const { memory->Free(block); }
};

// One carried image: its constant pieces, and while the set is loaded the
// contiguous buffer assembled from them. Read access only; the set loads and
// releases.
class FirmwareImage {
 public:
  using Piece = std::span<const std::uint8_t>;
  static constexpr std::uint32_t kPieceSize = 0x24000;  // 147,456 bytes

  // The source's bytes must stay in place for the life of the image.
  explicit FirmwareImage(const ImageSource& source);

  const std::string& label() const { return label_; }
  std::uint16_t kind() const { return kind_; }
  // The image as built in: blocks of kPieceSize bytes, the last holding the rest.
  const std::vector<Piece>& pieces() const { return pieces_; }
  // Bytes in buffer(); 0 while not loaded.
  std::uint32_t length() const { return length_; }
  // The assembled image; null while not loaded.
  const std::uint8_t* buffer() const { return buffer_.get(); }
  const std::string& expectedVersion() const { return expectedVersion_; }
  const std::string& expectedChecksum() const { return expectedChecksum_; }
  std::uint32_t transferTime() const { return transferTime_; }
  // Sum of the pieces' sizes, loaded or not.
  std::uint32_t totalLength() const { return totalLength_; }

 private:
  friend class FirmwareImageSet;

  // Allocates and fills the buffer; false when the memory has none to give.
  bool Assemble(ImageMemory& memory);
  void Release();

  std::string label_;
  std::uint16_t kind_;
  std::vector<Piece> pieces_;
  std::uint32_t totalLength_;
  std::uint32_t length_ = 0;
  std::unique_ptr<std::uint8_t[], ImageBufferDeleter> buffer_;
  std::string expectedVersion_;
  std::string expectedChecksum_;
  std::uint32_t transferTime_;
};

}  // namespace qj
