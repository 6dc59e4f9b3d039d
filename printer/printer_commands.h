#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qj {

// The printer's byte commands: every command is one 4-byte frame beginning
// with ESC, zero-filled where the command has no byte to set.
inline constexpr std::size_t kCommandFrameSize = 4;
inline constexpr std::uint8_t kEsc = 0x1B;
using CommandFrame = std::array<std::uint8_t, kCommandFrameSize>;

// Pause after the printer accepted an image command, before the next step.
inline constexpr std::uint32_t kImageCommandPauseMs = 100;

// The number of an image in the image commands. The underlying value is what
// the caller passes; a value outside the four below is refused unsent.
enum class ImageKind : std::uint16_t {
  kData1 = 0,     // DATA1(M)
  kData2 = 1,     // DATA2(T)
  kReserved = 2,  // known to the printer, carried by no image of this tool
  kData3 = 3,     // DATA3(F)
};

// Selectors of CmdRequestReport (byte 2 of the frame).
inline constexpr std::uint8_t kReportVersion = 0x23;  // '#': the version report
inline constexpr std::uint8_t kReportStatus = 0x32;   // '2': the status report (see StatusSession)

// The version report as it comes over the read pipe.
inline constexpr std::size_t kVersionReportSize = 48;

// The printer's report of the versions and checksums of its three data
// areas, as ReadVersionReport fills it. The texts are the report's raw bytes,
// always zero-terminated; the checksums are 16-bit values.
struct VersionReport {
  char data1Version[8];
  std::uint32_t data1Checksum;
  char data2Version[8];
  std::uint32_t data2Checksum;
  char data3Version[4];
  std::uint32_t data3Checksum;
};

static_assert(sizeof(VersionReport) == 32);
static_assert(offsetof(VersionReport, data1Checksum) == 8);
static_assert(offsetof(VersionReport, data2Version) == 12);
static_assert(offsetof(VersionReport, data2Checksum) == 20);
static_assert(offsetof(VersionReport, data3Version) == 24);
static_assert(offsetof(VersionReport, data3Checksum) == 28);

}  // namespace qj
