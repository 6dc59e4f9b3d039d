#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qjemu {

// The part of the conversation a fault waits for.
enum class Step : std::uint8_t {
  kAny,              // write faults: every write; reply faults: every request
  kWakeUp,
  kStatusRequest,
  kVersionRequest,
  kEnterLoaderMode,
  kResetLoaderMode,
  kPrepareImage,
  kStartImage,
  kImageData,        // the bytes after a start command: records, end record, padding
};

inline constexpr int kAnyKind = -1;

// Selects the occurrences a fault strikes: the matching ones after the first
// `skip`, until the fault is cleared. An occurrence is one command for a
// command step, one image (from its start command on) for kImageData, one
// write (write faults) or one request (reply faults) for kAny.
struct Trigger {
  Step step = Step::kAny;
  int kind = kAnyKind;     // for the image steps: the image kind (0, 1, 3), or any
  std::uint32_t skip = 0;  // matching occurrences that pass unharmed first
  std::uint32_t seen = 0;  // kept by the printer: matching occurrences so far

  bool Armed() const { return seen > skip; }
};

// A fault that strikes at one byte. atByte counts from the first byte of the
// occurrence: within the command's 4 bytes, within the image's bytes after
// its start command, within the reply for reply faults. With Step::kAny and a
// write fault it is the position in the printer's whole OUT stream
// (PrinterModel::BytesReceived), and skip does not apply.
struct ByteFault {
  Trigger when;
  std::uint64_t atByte = 0;
};

// The printer holds the write that carries a byte for holdMs before it
// completes it, as a printer does while it programs its flash. A write whose
// bound is not longer than the hold times out with nothing taken.
struct SlowBlock {
  ByteFault at;
  std::uint32_t holdMs = 0;
};

// Flips bits of one memory byte after the next image whose area holds the
// address has been accepted; applied once, then dropped from the list.
struct Corruption {
  std::uint32_t address = 0;
  std::uint8_t xorMask = 0x01;
};

// Faults, all off by default. Set them before or during a run through
// PrinterModel::Change or SetBehaviour.
struct Faults {
  // Reply faults (steps kStatusRequest, kVersionRequest or kAny).
  std::optional<Trigger> noReply;       // no reply: the next read times out
  std::optional<Trigger> wrongHeader;   // last header byte of the report XOR 0x01
  std::optional<ByteFault> shortRead;   // the reply ends after atByte bytes

  // Write faults.
  std::optional<Trigger> stall;         // the write takes its whole bound and fails
  std::optional<ByteFault> shortWrite;  // the write stops before atByte and reports fewer bytes
  std::optional<ByteFault> disconnect;  // the printer leaves the bus at atByte
  std::optional<SlowBlock> slowBlock;   // the write that carries at.atByte takes holdMs

  // Host conditions, which the transports serve (the printer never sees
  // them).
  // Opens of the printer fail with "permission denied" once this many opens
  // have gone through (0: every open). On the in-process bus an open is one
  // open of the write pipe (one OpenPrinter); on the emulated USB bus every
  // open of the device node is refused.
  std::optional<std::uint32_t> denyOpenAfter;
  // The kernel driver bound to the printer's interface at each enumeration
  // ("usblp"); empty for none. A host that claims the interface without
  // detaching it gets "busy". It binds again rebindDelayMs after the host
  // releases the interface.
  std::string kernelDriver;
  std::uint32_t rebindDelayMs = 0;

  bool busyForever = false;
  std::vector<Corruption> corruptions;
  // Bytes per second of the OUT pipe; each write takes its share of time on
  // the clock. 0: no limit.
  std::uint32_t linkBytesPerSecond = 0;
};

}  // namespace qjemu
