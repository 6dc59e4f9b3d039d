#pragma once

#include <cstdint>

namespace qj {

// Outcome codes of WriteTimed.
inline constexpr int kTransferOk = 0;
inline constexpr int kTransferTimedOut = 2;
inline constexpr int kTransferWriteFailed = 101;

// Block size, tail granule and time limit of an image transfer, and the
// pause between the two commands that announce an image.
inline constexpr std::uint32_t kTransferBlockSize = 4096;
inline constexpr std::uint32_t kTransferTailGranule = 64;
inline constexpr std::uint32_t kTransferTimeLimitMs = 120000;
inline constexpr std::uint32_t kImageAnnouncePauseMs = 10000;

}  // namespace qj
