/*
 * Serves a printer's transfers from a recording: Write and Read first check presence and
 * generation, then fetch the recorded call from the replay, and Answer turns it into an IoResult.
 * A recorded mode switch starts an absence that ends lazily, when a later call finds the time has
 * passed. The mutex guards only the absence and generation kept here and is released before the
 * replay or the clock's Consume is called.
 */
#include "emulator/replayed_printer.h"

#include <algorithm>
#include <cstddef>

#include "emulator/commands.h"
#include "emulator/printer_config.h"

namespace qjemu {

namespace {

// libusb's result for a transfer that ran into its time limit.
constexpr std::int32_t kLibusbTimeout = -7;

// Only a write of exactly one frame qualifies; a command joined with other bytes in one transfer
// does not start an absence.
bool SwitchesMode(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() != kFrameSize) return false;
  Frame frame{};
  std::copy(bytes.begin(), bytes.end(), frame.begin());
  const Command command = DecodeCommand(frame);
  return command == Command::kEnterLoaderMode || command == Command::kResetLoaderMode;
}

}  // namespace

// The clock and the replay are kept by reference and must outlive the printer.
ReplayedPrinter::ReplayedPrinter(qj::Clock& clock, ReplayUsbLibrary& replay, std::string device,
                                 PrinterConfig config, bool repliesPushed)
    : PrinterModel(clock, std::move(config)),
      clock_(clock),
      replay_(replay),
      device_(std::move(device)),
      repliesPushed_(repliesPushed) {}

bool ReplayedPrinter::ReplyPending() const { return repliesPushed_ && replay_.NextRead(device_).has_value(); }

// The caller holds mutex_. Clearing awaySince_ along with the increment makes each absence raise
// the generation exactly once. The time comes from a default Behaviour, so SetBehaviour does not
// alter it.
bool ReplayedPrinter::PresentLocked() {
  if (!awaySince_) return true;
  if (clock_.TickCount() - *awaySince_ < Behaviour{}.reEnumerationMs) return false;
  awaySince_.reset();
  ++generation_;
  return true;
}

bool ReplayedPrinter::Present() {
  const std::lock_guard lock(mutex_);
  return PresentLocked();
}

std::uint32_t ReplayedPrinter::Generation() {
  const std::lock_guard lock(mutex_);
  // Completes a return that is due, or a caller asking only for the generation would still get the
  // old one.
  PresentLocked();
  return generation_;
}

IoResult ReplayedPrinter::Write(std::uint32_t generation, const std::uint8_t* data, std::uint32_t count,
                                std::uint32_t /*timeoutMs*/) {
  {
    const std::lock_guard lock(mutex_);
    // A transfer on an absent printer or an outdated pipe is turned away before it reaches the
    // replay.
    if (!PresentLocked() || generation != generation_) return {IoStatus::kNoDevice, 0};
  }
  const RecordedCall* call = replay_.ServeTransfer(device_, CallKind::kWrite, data, count);
  const IoResult result = Answer(call);
  if (call != nullptr && call->ok && SwitchesMode(call->bytes)) {
    const std::lock_guard lock(mutex_);
    // The switching write itself still succeeds; it is the transfers after it that find the
    // printer gone.
    awaySince_ = clock_.TickCount();
  }
  return result;
}

IoResult ReplayedPrinter::Read(std::uint32_t generation, std::uint8_t* data, std::uint32_t count) {
  {
    const std::lock_guard lock(mutex_);
    if (!PresentLocked() || generation != generation_) return {IoStatus::kNoDevice, 0};
  }
  if (repliesPushed_) {
    const auto recorded = replay_.NextRead(device_);
    // A recorded reply larger than the reader's buffer fails without being served; otherwise count
    // shrinks to the recorded length, which is what the replay is then asked for.
    if (!recorded || *recorded > count) return {IoStatus::kNoDevice, 0};
    count = *recorded;
  }
  const RecordedCall* call = replay_.ServeTransfer(device_, CallKind::kRead, data, count);
  if (call != nullptr && data != nullptr) {
    std::copy_n(call->bytes.begin(), std::min<std::size_t>(call->bytes.size(), count), data);
  }
  return Answer(call);
}

IoResult ReplayedPrinter::Answer(const RecordedCall* call) {
  if (call == nullptr) return {IoStatus::kNoDevice, 0};
  if (call->ok) return {IoStatus::kOk, std::min(call->moved, call->length)};
  // A recorded timeout of 0 means no limit, so it cannot mark a call as timed out. With a limit of
  // 5000, a failed call that took 5003 ms timed out, while one that took 1200 ms with another
  // error ends as kNoDevice.
  if (call->lastError == kLibusbTimeout || (call->timeout != 0 && call->ms >= call->timeout)) {
    // A transport that holds a transfer for the time the printer takes (the
    // emulated DLL) holds it until the program gives up.
    clock_.Consume(call->ms);
    return {IoStatus::kTimedOut, 0};
  }
  return {IoStatus::kNoDevice, call->moved};
}

}  // namespace qjemu
