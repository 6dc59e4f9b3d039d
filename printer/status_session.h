#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/stop_requests.h"
#include "printer/printer_port.h"

namespace qj {

// The kind of status report asked for: both blocks (a 256-byte report), or
// one of them (192 bytes). The underlying value is what the caller passes; a
// value outside the three below is refused unsent (kStatusBadKind).
enum class StatusKind : std::uint8_t {
  kBothBlocks = 0,
  kFirstBlock = 1,
  kSecondBlock = 2,
};

// Session codes beyond the port's (1, 100, 101).
inline constexpr std::int32_t kStatusBadKind = 201;
// Returned, never stored: the printer was still busy after kStatusBusyLimitMs.
inline constexpr std::int32_t kStatusStillBusy = 203;
// Returned, never stored: a request to stop came while the printer was
// still busy, and the poll ended before its next request.
inline constexpr std::int32_t kStatusStopped = 204;

inline constexpr std::uint32_t kStatusReplyPauseMs = 50;   // request to reading the reply
inline constexpr std::uint32_t kStatusPollPauseMs = 500;   // between busy reports
inline constexpr std::uint32_t kStatusBusyLimitMs = 10000; // from the wake-up command

inline constexpr std::size_t kStatusReportSize = 256;       // both blocks
inline constexpr std::size_t kStatusBlockReportSize = 192;  // one block

// The status report as GetStatus copies it: the general area (report bytes
// 4-127), the blocks it carried (zero where the kind has none), and copies of
// the state bytes and of each block's six status bytes.
struct PrinterStatus {
  StatusKind kind;
  std::array<std::uint8_t, 124> general;
  std::array<std::uint8_t, 64> firstBlock;
  std::array<std::uint8_t, 64> secondBlock;
  std::array<std::uint8_t, 2> stateBytes;
  std::array<std::uint8_t, 6> firstStatus;
  std::array<std::uint8_t, 6> secondStatus;

  // The printer's serial-number text: 24 bytes of the general area, not
  // terminated within the record.
  static constexpr std::size_t kSerialTextAt = 36;
  static constexpr std::size_t kSerialTextSize = 24;
  std::span<const std::uint8_t, kSerialTextSize> serialText() const {
    return std::span<const std::uint8_t, kSerialTextSize>(general.data() + kSerialTextAt,
                                                          kSerialTextSize);
  }
};

// True while the printer reports busy: the second state byte is '@'.
bool IsBusy(const PrinterStatus& status);
// True when the printer uses its second block: general byte 29 is 0x80.
bool HasSecondBlock(const PrinterStatus& status);
// The serial text as a text: the serialText bytes up to the first zero byte,
// 24 characters at most.
std::string SerialTextOf(const PrinterStatus& status);

// One wake-up and status conversation over an open port. It holds no handle;
// it keeps the code of its last failure (0, 1, 100, 101, 201), which a
// success never resets.
class StatusSession {
 public:
  StatusSession() = default;
  StatusSession(const StatusSession&) = delete;
  StatusSession& operator=(const StatusSession&) = delete;
  virtual ~StatusSession() = default;

  // Sends the wake-up command 1B 45 57 55; needs only the write pipe. No
  // reply, no pause.
  bool CmdWakeUp(PrinterPort& port);

  // Sends the status request 1B 56 32 K (K = '0' + kind), pauses 50 ms and
  // reads exactly the report's length. Needs both pipes (else lastError 1,
  // nothing sent). A report of another length fails with the port's code; a
  // report whose header is not E4 56 32 K fails with 1. On any failure the
  // record stays as it was.
  bool GetStatus(PrinterPort& port, StatusKind kind, PrinterStatus& status);

  std::int32_t lastError() const { return lastError_; }

 private:
  bool SendBytes(PrinterPort& port, const std::uint8_t* data, std::uint32_t count,
                 std::uint32_t* moved = nullptr);
  bool ReceiveBytes(PrinterPort& port, std::uint8_t* data, std::uint32_t count,
                    std::uint32_t* moved = nullptr);

  std::int32_t lastError_ = 0;
};

// Wakes the printer and asks for its status right away, then every 500 ms
// while it reports busy. Returns 0 once a report is not busy (status then
// holds it), 203 when a busy report arrives more than 10,000 ms after the
// wake-up command, or the session's lastError when a step fails. With stop,
// a request to stop ends the pause between two busy reports at once and the
// poll with kStatusStopped.
std::int32_t QueryStatus(PrinterPort& port, StatusSession& session, StatusKind kind,
                         PrinterStatus& status, const StopRequests* stop = nullptr);
// QueryStatus for both blocks, into a record that is then dropped.
std::int32_t WaitUntilAwake(PrinterPort& port, StatusSession& session, const StopRequests* stop = nullptr);

}  // namespace qj
