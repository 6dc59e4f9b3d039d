/*
 * Parses an image's record stream with a state machine whose whole progress lives in members, so a
 * write may end in the middle of a field and the next Feed call carries on there. Feed collects
 * heads and sums in field_, EndOfHead checks a complete head before any of its data is stored, and
 * Fail ends the parse for good. Data reaches the area before the sum is known, so the area's
 * content counts only once the outcome is kAccepted.
 */
#include "emulator/record_receiver.h"

#include <algorithm>

namespace qjemu {

const char* DescribeOutcome(ImageOutcome outcome) {
  switch (outcome) {
    case ImageOutcome::kNone: return "none";
    case ImageOutcome::kNotAnnounced: return "not announced";
    case ImageOutcome::kNoArea: return "no area for the kind";
    case ImageOutcome::kReceiving: return "receiving";
    case ImageOutcome::kAccepted: return "accepted";
    case ImageOutcome::kBadMarker: return "bad record marker";
    case ImageOutcome::kZeroCount: return "zero count";
    case ImageOutcome::kOutsideArea: return "record outside the area";
    case ImageOutcome::kBadSum: return "bad sum";
    case ImageOutcome::kBadEnd: return "bad end marker";
    case ImageOutcome::kInterrupted: return "interrupted";
  }
  return "?";
}

void RecordReceiver::Fail(ImageOutcome why) {
  outcome_ = why;
  state_ = State::kDone;
}

// Splits the eight head bytes: 00 01 00 00 00 00 00 10 gives address 0x10000 and count 16. A zero
// count must fail here, since the data state relies on at least one byte being due.
void RecordReceiver::EndOfHead() {
  const auto address = static_cast<std::uint32_t>(field_ >> 32);
  const auto count = static_cast<std::uint32_t>(field_);
  if (count == 0) return Fail(ImageOutcome::kZeroCount);
  // Both in 64 bits: address + count may pass 2^32.
  const std::uint64_t first = address;
  // One past the last byte, so a record may end exactly at the area's end. Address 0xFFFFFFF0 with
  // count 0x20 gives 0x100000010; in 32 bits it would wrap to 0x10 and pass the upper check.
  const std::uint64_t last = first + count;
  if (first < areaStart_ || last > std::uint64_t{areaStart_} + area_.size()) {
    return Fail(ImageOutcome::kOutsideArea);
  }
  offset_ = address - areaStart_;
  remaining_ = count;
  state_ = State::kData;
}

void RecordReceiver::Feed(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    switch (state_) {
      case State::kMarker: {
        const std::uint8_t marker = bytes[i++];
        // The field restarts with each record, but sum_ does not: it runs over the whole image.
        field_ = 0;
        fieldBytes_ = 0;
        if (marker == 'P') {
          state_ = State::kHead;
        } else if (marker == 'S') {
          state_ = State::kSum;
        } else {
          Fail(ImageOutcome::kBadMarker);
        }
        break;
      }
      case State::kHead:
        // Head bytes count towards the sum as data bytes do. A record at 0x10000 with the two
        // bytes AA 55 adds 1 + 2 + 0xAA + 0x55 = 0x102.
        sum_ += bytes[i];
        field_ = (field_ << 8) | bytes[i++];
        if (++fieldBytes_ == 8) EndOfHead();
        break;
      case State::kData: {
        // Takes what this write still holds, at most the rest of the record; with 10 bytes due and
        // 4 at hand, 6 stay due for the next call.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(remaining_, bytes.size() - i));
        for (std::uint32_t k = 0; k < n; ++k) sum_ += bytes[i + k];
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), n, area_.begin() + offset_);
        i += n;
        offset_ += n;
        remaining_ -= n;
        if (remaining_ == 0) {
          ++records_;
          state_ = State::kMarker;
        }
        break;
      }
      case State::kSum:
        field_ = (field_ << 8) | bytes[i++];
        if (++fieldBytes_ == 4) state_ = State::kEnd;
        break;
      case State::kEnd:
        // The end byte is checked first, so an image with both a wrong end byte and a wrong sum is
        // reported as kBadEnd.
        if (bytes[i++] != 'E') {
          Fail(ImageOutcome::kBadEnd);
        } else if (static_cast<std::uint32_t>(field_) != sum_) {
          Fail(ImageOutcome::kBadSum);
        } else {
          outcome_ = ImageOutcome::kAccepted;
          state_ = State::kDone;
        }
        break;
      case State::kDone:
        if (outcome_ == ImageOutcome::kAccepted) {
          strayAfterEnd_ += static_cast<std::uint64_t>(
              std::count_if(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end(),
                            [](std::uint8_t b) { return b != 0; }));
        }
        // The rest of the write is consumed in one step, which also ends the loop.
        i = bytes.size();
        break;
    }
  }
}

}  // namespace qjemu
