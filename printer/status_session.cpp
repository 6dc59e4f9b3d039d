#include "printer/status_session.h"

#include <algorithm>
#include <cstring>

namespace qj {

namespace {

constexpr std::uint8_t kBusyMarker = 0x40;         // '@' in the second state byte
// Counted from the start of the general area, so this is byte 33 of the whole report (4 + 29).
constexpr std::size_t kSecondBlockFlagAt = 29;      // in the general area
constexpr std::uint8_t kSecondBlockInUse = 0x80;
constexpr std::uint8_t kStatusReplyMark = 0xE4;     // first byte of every status report
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kGeneralAt = 4;
// A one-block report carries its block here whichever block was asked for, and ends at 128 + 64 =
// 192. With both blocks the second follows at 192 and ends at 256.
constexpr std::size_t kBlockAt = 128;
constexpr std::size_t kSecondBlockAt = 192;

}  // namespace

bool IsBusy(const PrinterStatus& status) { return status.stateBytes[1] == kBusyMarker; }

bool HasSecondBlock(const PrinterStatus& status) {
  return status.general[kSecondBlockFlagAt] == kSecondBlockInUse;
}

std::string SerialTextOf(const PrinterStatus& status) {
  const auto text = status.serialText();
  const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
  return std::string(text.begin(), end);
}

bool StatusSession::SendBytes(PrinterPort& port, const std::uint8_t* data, std::uint32_t count,
                              std::uint32_t* moved) {
  const std::int32_t written = port.WriteData(data, count);
  // Set before the check, so a caller also learns the count of a short transfer.
  if (moved != nullptr) *moved = static_cast<std::uint32_t>(written);
  if (written != static_cast<std::int32_t>(count)) {
    lastError_ = port.lastError();
    return false;
  }
  return true;
}

bool StatusSession::ReceiveBytes(PrinterPort& port, std::uint8_t* data, std::uint32_t count,
                                 std::uint32_t* moved) {
  const std::int32_t read = port.ReadData(data, count);
  if (moved != nullptr) *moved = static_cast<std::uint32_t>(read);
  if (read != static_cast<std::int32_t>(count)) {
    lastError_ = port.lastError();
    return false;
  }
  return true;
}

bool StatusSession::CmdWakeUp(PrinterPort& port) {
  if (!port.IsPipeOpen(kWritePipe)) {
    lastError_ = kPortWrongState;
    return false;
  }
  const CommandFrame frame = {kEsc, 'E', 'W', 'U'};
  return SendBytes(port, frame.data(), static_cast<std::uint32_t>(frame.size()));
}

bool StatusSession::GetStatus(PrinterPort& port, StatusKind kind, PrinterStatus& status) {
  if (!port.IsPipeOpen(kWritePipe) || !port.IsPipeOpen(kReadPipe)) {
    lastError_ = kPortWrongState;
    return false;
  }
  std::size_t length = 0;
  switch (kind) {
    case StatusKind::kBothBlocks:
      length = kStatusReportSize;
      break;
    case StatusKind::kFirstBlock:
    case StatusKind::kSecondBlock:
      length = kStatusBlockReportSize;
      break;
  }
  // Still zero only for a value outside the enumerators, which is refused before anything is sent.
  if (length == 0) {
    lastError_ = kStatusBadKind;
    return false;
  }
  const std::uint8_t kindByte = static_cast<std::uint8_t>('0' + static_cast<std::uint8_t>(kind));
  const CommandFrame request = {kEsc, 'V', kReportStatus, kindByte};
  if (!SendBytes(port, request.data(), static_cast<std::uint32_t>(request.size()))) return false;

  std::uint8_t report[kStatusReportSize] = {};
  port.clock().Sleep(kStatusReplyPauseMs);
  if (!ReceiveBytes(port, report, static_cast<std::uint32_t>(length))) return false;

  const std::uint8_t header[kHeaderSize] = {kStatusReplyMark, 'V', kReportStatus, kindByte};
  // The reply repeats the kind asked for, so a report for another kind is refused too, although
  // its bytes have already been read from the pipe.
  if (!std::equal(std::begin(header), std::end(header), report)) {
    lastError_ = kPortWrongState;
    return false;
  }

  // Cleared first, so that a block this kind does not carry reads as zero instead of keeping bytes
  // from an earlier poll.
  status = PrinterStatus{};
  status.kind = kind;
  std::memcpy(status.general.data(), report + kGeneralAt, status.general.size());
  if (kind == StatusKind::kBothBlocks) {
    std::memcpy(status.firstBlock.data(), report + kBlockAt, status.firstBlock.size());
    std::memcpy(status.secondBlock.data(), report + kSecondBlockAt, status.secondBlock.size());
  } else if (kind == StatusKind::kFirstBlock) {
    std::memcpy(status.firstBlock.data(), report + kBlockAt, status.firstBlock.size());
  } else {
    std::memcpy(status.secondBlock.data(), report + kBlockAt, status.secondBlock.size());
  }
  std::copy_n(status.general.begin(), status.stateBytes.size(), status.stateBytes.begin());
  std::copy_n(status.firstBlock.begin(), status.firstStatus.size(), status.firstStatus.begin());
  std::copy_n(status.secondBlock.begin(), status.secondStatus.size(), status.secondStatus.begin());
  return true;
}

std::int32_t QueryStatus(PrinterPort& port, StatusSession& session, StatusKind kind,
                         PrinterStatus& status, const StopRequests* stop) {
  if (!session.CmdWakeUp(port)) return session.lastError();
  Clock& clock = port.clock();
  const std::uint32_t start = clock.TickCount();
  for (;;) {
    if (!session.GetStatus(port, kind, status)) return session.lastError();
    if (!IsBusy(status)) return 0;
    // Unsigned 32-bit difference: a wrap of the tick counter does no harm.
    if (static_cast<std::uint32_t>(clock.TickCount() - start) > kStatusBusyLimitMs) {
      return kStatusStillBusy;
    }
    if (stop == nullptr) {
      clock.Sleep(kStatusPollPauseMs);
    } else if (!clock.SleepUnlessStopped(kStatusPollPauseMs, *stop)) {
      return kStatusStopped;
    }
  }
}

std::int32_t WaitUntilAwake(PrinterPort& port, StatusSession& session, const StopRequests* stop) {
  PrinterStatus status{};
  return QueryStatus(port, session, StatusKind::kBothBlocks, status, stop);
}

}  // namespace qj
