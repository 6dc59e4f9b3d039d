/*
 * Lays out the status and version reports as byte arrays with fixed offsets. Both builders start
 * from zeros and fill in only the known fields, so unused bytes and the tails of short texts stay
 * zero. The status report depends only on the content passed in, whereas the version report is
 * read from Memory on each call and so follows every change to it.
 */
#include "emulator/reports.h"

#include <algorithm>
#include <cstring>

namespace qjemu {

namespace {

// Fixed content of bytes no reader interprets, so that a reader taking the
// wrong offset sees something other than zeros.
constexpr char kModelName[] = "QJ417";
constexpr char kLoaderVersion[] = "LDR1.0";

// Writes only the six status bytes; the rest of the 64-byte block keeps its zeros.
void PutBlock(std::vector<std::uint8_t>& report, std::size_t at, const BlockStatus& status) {
  std::copy(status.begin(), status.end(), report.begin() + static_cast<std::ptrdiff_t>(at));
}

// High byte first: 0x2878 is stored as 28 78.
void PutBigEndian16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::vector<std::uint8_t> BuildStatusReport(std::uint8_t k, const StatusContent& content) {
  if (k < '0' || k > '2') return {};
  std::vector<std::uint8_t> report(k == '0' ? kStatusBothSize : kStatusOneSize, 0);
  report[0] = 0xE4;
  report[1] = 'V';
  report[2] = '2';
  report[3] = k;
  report[4] = 0x01;  // powered and online
  report[5] = content.busy ? kBusyMarker : 0x00;
  // The size less one leaves out the terminating zero.
  std::memcpy(&report[8], kModelName, sizeof kModelName - 1);
  report[33] = content.secondBlockInUse ? kSecondBlockMarker : 0x00;
  std::copy_n(content.serial.begin(), std::min(content.serial.size(), kSerialSize), report.begin() + 40);
  if (k == '0') {
    PutBlock(report, 128, content.firstBlock);
    PutBlock(report, 192, content.secondBlock);
  } else {
    // A single block sits at 128 whichever one it is, so the second block moves there from 192.
    PutBlock(report, 128, k == '1' ? content.firstBlock : content.secondBlock);
  }
  return report;
}

std::array<std::uint8_t, kVersionReportSize> BuildVersionReport(const Memory& memory) {
  std::array<std::uint8_t, kVersionReportSize> report{};
  report[0] = '#';
  report[1] = '.';
  report[2] = 0x00;
  report[3] = static_cast<std::uint8_t>(kAreas.size());
  std::memcpy(&report[18], kLoaderVersion, sizeof kLoaderVersion - 1);
  // The slots hold 6, 6 and 3 bytes, and the loader version fills 18 to 23 between them. Versions
  // are copied without a length check, so a longer one would run into the next field. An added
  // area needs an offset in both arrays.
  constexpr std::size_t kVersionAt[] = {6, 12, 30};
  constexpr std::size_t kChecksumAt[] = {36, 38, 44};
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    const std::string version = memory.ReportedVersion(i);
    std::copy(version.begin(), version.end(), report.begin() + static_cast<std::ptrdiff_t>(kVersionAt[i]));
    PutBigEndian16(&report[kChecksumAt[i]], memory.Checksum(i));
  }
  // Not interpreted by readers; an unused slot reads as erased.
  std::fill_n(report.begin() + 40, 4, 0xFF);
  return report;
}

}  // namespace qjemu
