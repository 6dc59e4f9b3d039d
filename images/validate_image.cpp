#include "images/validate_image.h"

#include <algorithm>
#include <cstring>

namespace qj {
namespace {

constexpr std::uint8_t kDataMarker = 'P';
constexpr std::uint8_t kEndMarker = 'S';
constexpr std::uint8_t kEndOfImage = 'E';
constexpr std::uint32_t kHeadBytes = 8;  // address and count
constexpr std::uint32_t kSumBytes = 4;

// Sum of count bytes, eight at a time: the bytes of a 64-bit word are added
// pairwise into four 16-bit lanes, and one multiplication folds the lanes.
std::uint32_t SumBytes(const std::uint8_t* data, std::uint32_t count) {
  constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
  constexpr std::uint64_t kFold = 0x0001000100010001ull;
  std::uint32_t sum = 0;
  std::uint32_t i = 0;
  for (; count - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    const std::uint64_t lanes = (word & kLowBytes) + ((word >> 8) & kLowBytes);
    sum += static_cast<std::uint32_t>((lanes * kFold) >> 48);
  }
  for (; i < count; ++i) sum += data[i];
  return sum;
}

enum class State { kExpectRecord, kRecordHead, kRecordData, kEndSum, kEndOfImage, kAfterEnd };

}  // namespace

int ValidateImage(const std::uint8_t* buffer, std::uint32_t length) {
  if (buffer == nullptr || length == 0) return 0;

  State state = State::kExpectRecord;
  std::uint32_t sum = 0;
  std::uint32_t field = 0;  // the big-endian number being read (count or stored sum)
  std::uint32_t need = 0;   // bytes still to come in the current state
  std::uint32_t pos = 0;
  while (pos < length) {
    const std::uint32_t take = std::min(need, length - pos);
    switch (state) {
      case State::kExpectRecord: {
        const std::uint8_t marker = buffer[pos++];
        field = 0;
        if (marker == kDataMarker) {
          state = State::kRecordHead;
          need = kHeadBytes;
        } else if (marker == kEndMarker) {
          state = State::kEndSum;
          need = kSumBytes;
        } else {
          return 0;
        }
        break;
      }
      case State::kRecordHead:
        // Eight bytes shift through the 32-bit field: the last four, the
        // count, are what stays.
        for (std::uint32_t i = 0; i < take; ++i) {
          sum += buffer[pos + i];
          field = (field << 8) | buffer[pos + i];
        }
        pos += take;
        need -= take;
        if (need == 0) {
          if (field == 0) return 0;
          state = State::kRecordData;
          need = field;
        }
        break;
      case State::kRecordData:
        sum += SumBytes(buffer + pos, take);
        pos += take;
        need -= take;
        if (need == 0) state = State::kExpectRecord;
        break;
      case State::kEndSum:
        for (std::uint32_t i = 0; i < take; ++i) field = (field << 8) | buffer[pos + i];
        pos += take;
        need -= take;
        if (need == 0) state = State::kEndOfImage;
        break;
      case State::kEndOfImage:
        if (buffer[pos++] != kEndOfImage) return 0;
        state = State::kAfterEnd;
        break;
      case State::kAfterEnd:
        return 0;  // a byte after the "E"
    }
  }
  return state == State::kAfterEnd && field == sum ? 1 : 0;
}

}  // namespace qj
