// The image transfer: each image announced by two commands ten seconds
// apart, then written in 4096-byte blocks and one zero-padded tail under a
// time limit. Nothing is read back until the version check after it.
#include <array>
#include <cstring>

#include "res/message_ids.h"
#include "update/image_transfer.h"
#include "update/phase_messages.h"
#include "update/phase_progress.h"
#include "update/printer_update.h"

namespace qj {
namespace {

// The status text shown (and traced) before each image, in image order.
constexpr std::uint32_t kLoadingMessages[PrinterUpdate::kImages] = {kMsgLoadingData1, kMsgLoadingData2,
                                                                   kMsgLoadingData3};

// The steps of the pause between an image's two commands, each of which
// moves the bar.
constexpr std::uint32_t kImageAnnounceStepMs = 100;

// A data write that failed once the image's time was all used was cut by its
// bound, which is what was left of that time: the image's limit ended it,
// not the printer.
int FailedWriteOutcome(std::uint32_t elapsedMs, std::uint32_t timeoutMs) {
  return elapsedMs >= timeoutMs ? kTransferTimedOut : kTransferWriteFailed;
}

// A tail of rest bytes goes out rounded down to the granule, plus one granule.
std::uint32_t TailSize(std::uint32_t rest) {
  return rest / kTransferTailGranule * kTransferTailGranule + kTransferTailGranule;
}

}  // namespace

int PrinterUpdate::TransferImages(ProgressDialog* progress) {
  int outcome = kTransferOk;
  bool ok = true;
  for (std::size_t i = 0; i < kImages && ok; ++i) {
    const FirmwareImage& image = run_.imageSet.image(i);
    if (progress != nullptr) progress->SetStatus(static_cast<unsigned int>(kLoadingMessages[i]));
    // An image that is not loaded must not be announced: the prepare
    // command would erase the printer's data for nothing.
    ok = image.buffer() != nullptr;
    if (!ok) break;
    const auto kind = static_cast<ImageKind>(image.kind());
    ok = port_.CmdPrepareImage(kind);
    if (!ok) break;
    WaitWithProgress(run_.clock, kImageAnnouncePauseMs, progress, kImageAnnounceStepMs);
    ok = port_.CmdStartImage(kind);
    if (!ok) break;
    ok = WriteTimed(image.buffer(), image.length(), kTransferTimeLimitMs, progress, &outcome) == 1;
  }
  if (ok) return 1;
  if (outcome == kTransferTimedOut) LogFailure(watch_, kMsgTimeOutErrorDownload, kMsgFailedTimeOut);
  else LogFailure(watch_, kMsgCommandErrorDownload, kMsgFailed);
  return 0;
}

int PrinterUpdate::WriteTimed(const std::uint8_t* data, std::uint32_t length, std::uint32_t timeoutMs,
                              ProgressDialog* progress, int* outcome) {
  Clock& clock = run_.clock;
  const std::uint32_t start = clock.TickCount();
  // Each block may take what is left of the limit: a printer that holds a
  // block while it writes its flash is waited for, one that takes nothing
  // fails its write within the limit.
  const PrinterPort::WriteDeadline deadline(port_, start, timeoutMs);
  std::array<std::uint8_t, kTransferBlockSize> staging;
  const std::uint32_t full = length / kTransferBlockSize;
  for (std::uint32_t i = 0; i < full; ++i) {
    std::memcpy(staging.data(), data + static_cast<std::size_t>(i) * kTransferBlockSize, kTransferBlockSize);
    if (port_.WriteData(staging.data(), kTransferBlockSize) != static_cast<std::int32_t>(kTransferBlockSize)) {
      if (outcome != nullptr) *outcome = FailedWriteOutcome(clock.TickCount() - start, timeoutMs);
      return 0;
    }
    // Tested after the block: the block that crosses the limit has gone out.
    if (clock.TickCount() - start > timeoutMs) {
      if (outcome != nullptr) *outcome = kTransferTimedOut;
      return 0;
    }
    if (progress != nullptr) progress->AdvanceByTime();
  }
  const std::uint32_t rest = length % kTransferBlockSize;
  if (rest != 0) {
    staging.fill(0);
    std::memcpy(staging.data(), data + static_cast<std::size_t>(full) * kTransferBlockSize, rest);
    const std::uint32_t size = TailSize(rest);
    if (port_.WriteData(staging.data(), size) != static_cast<std::int32_t>(size)) {
      if (outcome != nullptr) *outcome = FailedWriteOutcome(clock.TickCount() - start, timeoutMs);
      return 0;
    }
    if (progress != nullptr) progress->AdvanceByTime();
  }
  if (outcome != nullptr) *outcome = kTransferOk;
  return 1;
}

}  // namespace qj
