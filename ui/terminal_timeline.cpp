/*
 * Estimates how long one printer's update still takes and how much of it is done. Phase and Status
 * note when each step began and, once an image gives way to the next one or to another phase, how
 * long its transfer took; these measurements then replace the prior figures for the images still
 * to come. RemainingMs adds up the budgets of what lies ahead, and Percent sets that sum against
 * the time elapsed. Events have to be told in the order they happen, as each measurement is the
 * gap between two of them.
 */
#include "ui/terminal_timeline.h"

#include <algorithm>

#include "images/carried_images.h"
#include "images/firmware_image_set.h"

namespace qj {

UpdateTimings CarriedUpdateTimings(std::uint32_t loaderMs) {
  UpdateTimings timings;
  timings.loaderMs = loaderMs;
  for (const ImageSource& image : CarriedImages()) {
    timings.images.push_back(
        UpdateTimings::Image{std::string(image.label), MsFromTenths(image.transferTime), image.data.size()});
  }
  return timings;
}

PrinterTimeline::PrinterTimeline(UpdateTimings timings, std::uint32_t now)
    : timings_(std::move(timings)), start_(now), phaseStart_(now) {}

namespace {

// RemainingMs steps through the phases by these numbers, so the enumerators have to be declared in
// the order the update runs through them.
int Order(PrinterPhase phase) { return static_cast<int>(phase); }

}  // namespace

// A share of 25,000 ms leaves 14,800 after the pause of 10,200; a share no longer than the pause
// leaves 0 instead of wrapping.
std::uint32_t PrinterTimeline::TransferPriorMs(std::size_t image) const {
  const std::uint32_t share = timings_.images[image].expectedMs;
  return share > kAnnounceMs ? share - kAnnounceMs : 0;
}

// One image of unknown length switches all of them to time shares, so that bytes and milliseconds
// are never mixed in one rate.
std::uint64_t PrinterTimeline::Weight(std::size_t image) const {
  for (const UpdateTimings::Image& each : timings_.images) {
    if (each.bytes == 0) return TransferPriorMs(image);
  }
  return timings_.images[image].bytes;
}

void PrinterTimeline::Measure(std::size_t image, std::uint32_t tookMs) {
  measuredMs_ += tookMs > kAnnounceMs ? tookMs - kAnnounceMs : 0;
  measuredWeight_ += Weight(image);
  measured_ = image + 1;
}

std::uint32_t PrinterTimeline::ImageMs(std::size_t image) const {
  std::uint64_t transfer = TransferPriorMs(image);
  // If 200,000 bytes took 20,000 ms beyond the pause, an image of 100,000 bytes is given 10,000
  // ms, or 20,200 with its pause. While the measured weight is 0 the prior stands, which also
  // avoids dividing by zero.
  if (measuredWeight_ > 0) transfer = Weight(image) * measuredMs_ / measuredWeight_;
  return kAnnounceMs + static_cast<std::uint32_t>(std::min<std::uint64_t>(transfer, UINT32_MAX / 2));
}

std::uint32_t PrinterTimeline::SegmentMs(PrinterPhase phase) const {
  switch (phase) {
    case PrinterPhase::kOpening: return 0;
    case PrinterPhase::kWakingUp: return kBeforeLoaderMs;
    case PrinterPhase::kEnteringLoaderMode: return timings_.loaderMs + kReopenMs;
    case PrinterPhase::kCheckingVersions: return kVersionCheckMs;
    case PrinterPhase::kSendingImages: {
      std::uint32_t all = 0;
      for (std::size_t i = 0; i < timings_.images.size(); ++i) all += ImageMs(i);
      return all;
    }
    case PrinterPhase::kVerifying: return kVerifyMs;
    case PrinterPhase::kLeavingLoaderMode: return kLeaveMs;
  }
  return 0;
}

// Tests the old phase, so the measurement has to come before phase_ is overwritten.
void PrinterTimeline::Phase(PrinterPhase phase, std::uint32_t now) {
  // The last image's transfer ends with the move to the verification.
  if (phase_ == PrinterPhase::kSendingImages && !announced_.empty() && measured_ < announced_.size()) {
    const std::size_t last = announced_.size() - 1;
    if (measured_ == last) Measure(last, now - announced_[last]);
  }
  phase_ = phase;
  phaseStart_ = now;
}

// Looks only for the label of the next image in order, so a repeated status that names just the
// image going out does not restart its time.
void PrinterTimeline::Status(const std::string& status, std::uint32_t now) {
  if (phase_ != PrinterPhase::kSendingImages) return;
  const std::size_t next = announced_.size();
  if (next >= timings_.images.size() || status.find(timings_.images[next].label) == std::string::npos) return;
  if (next > 0) Measure(next - 1, now - announced_[next - 1]);
  announced_.push_back(now);
}

std::uint32_t PrinterTimeline::RemainingMs(std::uint32_t now) const {
  std::uint64_t rest = 0;
  // The phases after this one, in their order; an update that finds the
  // printer up to date skips from the version check to leaving loader mode.
  for (int p = Order(phase_) + 1; p <= Order(PrinterPhase::kLeavingLoaderMode); ++p) {
    rest += SegmentMs(static_cast<PrinterPhase>(p));
  }
  // What is left of this one: a wait that takes longer than its budget is
  // taken as almost over.
  std::uint64_t current = SegmentMs(phase_);
  // A loader wait budgeted at 10,500 ms counts 6,500 after 4,000 have passed and 0 once 10,500 are
  // over.
  std::uint64_t spent = now - phaseStart_;
  if (phase_ == PrinterPhase::kSendingImages && !announced_.empty()) {
    // The image going out now, and the ones after it in full.
    current = ImageMs(announced_.size() - 1);
    spent = now - announced_.back();
    for (std::size_t i = announced_.size(); i < timings_.images.size(); ++i) rest += ImageMs(i);
  }
  rest += current > spent ? current - spent : 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rest, UINT32_MAX / 2));
}

int PrinterTimeline::Percent(std::uint32_t now) {
  const std::uint64_t elapsed = now - start_;
  const std::uint64_t whole = elapsed + RemainingMs(now);
  const int figure = whole == 0 ? 0 : static_cast<int>(elapsed * 100 / whole);
  // At 30,000 ms elapsed and 90,000 left the figure is 25; if the estimate then grows so that it
  // would be 20, 25 stays. The cap of 99 also keeps the clamp's lower bound from passing its upper
  // one.
  shown_ = std::clamp(figure, shown_, 99);
  return shown_;
}

}  // namespace qj
