#pragma once

#include <cstdint>
#include <span>

namespace qjemu {

// What became of an image the printer was sent.
enum class ImageOutcome : std::uint8_t {
  kNone,          // the command was no start command
  kNotAnnounced,  // start command without the prepare command of its kind: bytes dropped
  kNoArea,        // start command for a kind without an area: bytes dropped
  kReceiving,     // records arriving, no end record yet
  kAccepted,      // end record arrived and its sum matched
  kBadMarker,     // a byte other than "P" or "S" where a record begins
  kZeroCount,     // a data record with a count of 0
  kOutsideArea,   // a data record not wholly inside the kind's area
  kBadSum,        // the end record's sum differs from the sum of the records
  kBadEnd,        // the byte after the end record's sum is not "E"
  kInterrupted,   // a command or the loss of power before the end record
};

const char* DescribeOutcome(ImageOutcome outcome);
inline bool Failed(ImageOutcome o) {
  return o != ImageOutcome::kNone && o != ImageOutcome::kReceiving && o != ImageOutcome::kAccepted;
}

// Takes an image's record stream byte by byte, across any split into writes,
// and writes each data record into the area as it arrives:
//   "P" address(4, big-endian) count(4, big-endian, >= 1) data(count)
//   ... "S" sum(4, big-endian) "E"
// The sum is the 32-bit wrapping sum of every data record byte except the
// "P" markers. Once the image is accepted, zero bytes (the padding of the
// last block) are taken silently and any other byte is counted as stray;
// once it failed, every further byte is ignored. The caller erases the area
// when the image fails.
class RecordReceiver {
 public:
  RecordReceiver(std::span<std::uint8_t> area, std::uint32_t areaStart)
      : area_(area), areaStart_(areaStart) {}

  void Feed(std::span<const std::uint8_t> bytes);
  ImageOutcome outcome() const { return outcome_; }
  std::uint32_t recordsWritten() const { return records_; }
  // Bytes other than zero after the end record.
  std::uint64_t strayAfterEnd() const { return strayAfterEnd_; }

 private:
  enum class State : std::uint8_t { kMarker, kHead, kData, kSum, kEnd, kDone };

  void Fail(ImageOutcome why);
  void EndOfHead();

  std::span<std::uint8_t> area_;
  std::uint32_t areaStart_;
  State state_ = State::kMarker;
  ImageOutcome outcome_ = ImageOutcome::kReceiving;
  std::uint32_t sum_ = 0;
  std::uint64_t field_ = 0;  // head or stored sum being assembled
  std::uint32_t fieldBytes_ = 0;
  std::uint32_t remaining_ = 0;  // data bytes still due in the current record
  std::uint32_t offset_ = 0;     // where they go in the area
  std::uint32_t records_ = 0;
  std::uint64_t strayAfterEnd_ = 0;
};

}  // namespace qjemu
