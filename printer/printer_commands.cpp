// The command operations of PrinterPort.
#include <algorithm>
#include <cstring>
#include <optional>

#include "printer/printer_commands.h"
#include "printer/printer_port.h"

namespace qj {

namespace {

// A value cast from a caller's number can lie outside the four enumerators. It then matches no
// case and yields nullopt, which SendImageCommand turns into a refusal before a byte is sent.
std::optional<std::uint8_t> ImageLetter(ImageKind kind) {
  switch (kind) {
    case ImageKind::kData1:
      return std::uint8_t{'p'};
    case ImageKind::kData2:
      return std::uint8_t{'t'};
    case ImageKind::kReserved:
      return std::uint8_t{'c'};
    case ImageKind::kData3:
      return std::uint8_t{'f'};
  }
  return std::nullopt;
}

CommandFrame Frame(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) { return {kEsc, b1, b2, b3}; }

// Bytes of the version report.
constexpr std::uint8_t kVersionHeader[3] = {0x23, 0x2E, 0x00};
// Offsets count from the start of the report, header included. The texts take bytes 6 to 11, 12 to
// 17 and 30 to 32, the checksums bytes 36 to 39 and 44 to 45, so all lie within the 48 bytes read.
constexpr std::size_t kData1VersionAt = 6;
constexpr std::size_t kData1VersionLength = 6;
constexpr std::size_t kData2VersionAt = 12;
constexpr std::size_t kData2VersionLength = 6;
constexpr std::size_t kData3VersionAt = 30;
constexpr std::size_t kData3VersionLength = 3;
constexpr std::size_t kData1ChecksumAt = 36;
constexpr std::size_t kData2ChecksumAt = 38;
constexpr std::size_t kData3ChecksumAt = 44;

// High byte first: 0x12 followed by 0x34 gives 0x1234. The caller must have two readable bytes at
// p.
std::uint32_t BigEndian16(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 8) | p[1];
}

}  // namespace

// A frame counts as sent only when all four bytes moved; a short write returns false although part
// of the frame may have reached the printer.
bool PrinterPort::SendCommand(const CommandFrame& frame) {
  return WriteData(frame.data(), static_cast<std::uint32_t>(frame.size())) ==
         static_cast<std::int32_t>(frame.size());
}

bool PrinterPort::SendImageCommand(std::uint8_t letter, ImageKind kind) {
  const auto parameter = ImageLetter(kind);
  if (!parameter) return false;
  if (!SendCommand(Frame('f', letter, *parameter))) return false;
  // The pause blocks the calling thread and follows only a complete send; a refused or failed
  // command returns at once.
  clock_.Sleep(kImageCommandPauseMs);
  return true;
}

bool PrinterPort::CmdEnterLoaderMode() { return SendCommand(Frame('f', 'g', 0)); }

bool PrinterPort::CmdResetLoaderMode() { return SendCommand(Frame('f', 'r', 0)); }

bool PrinterPort::CmdPrepareImage(ImageKind kind) { return SendImageCommand('e', kind); }

bool PrinterPort::CmdStartImage(ImageKind kind) { return SendImageCommand('t', kind); }

// Sends the request only. The answer has to be fetched from the read pipe afterwards, for the
// version report with ReadVersionReport.
bool PrinterPort::CmdRequestReport(std::uint8_t selector) { return SendCommand(Frame('V', selector, 0)); }

bool PrinterPort::ReadVersionReport(VersionReport& report) {
  std::uint8_t bytes[kVersionReportSize] = {};
  if (ReadData(bytes, kVersionReportSize) != static_cast<std::int32_t>(kVersionReportSize)) {
    return false;
  }
  const bool headerMatches = std::equal(std::begin(kVersionHeader), std::end(kVersionHeader), bytes);
  // A short or failed read has already returned with report untouched, whereas a wrong header
  // leaves it cleared. The clearing also supplies the terminators: six bytes go into each 8-byte
  // text and three into the 4-byte one.
  report = VersionReport{};
  if (!headerMatches) return false;
  // Each text keeps its terminating zero bytes from the cleared record.
  std::memcpy(report.data1Version, bytes + kData1VersionAt, kData1VersionLength);
  std::memcpy(report.data2Version, bytes + kData2VersionAt, kData2VersionLength);
  std::memcpy(report.data3Version, bytes + kData3VersionAt, kData3VersionLength);
  report.data1Checksum = BigEndian16(bytes + kData1ChecksumAt);
  report.data2Checksum = BigEndian16(bytes + kData2ChecksumAt);
  report.data3Checksum = BigEndian16(bytes + kData3ChecksumAt);
  return true;
}

}  // namespace qj
