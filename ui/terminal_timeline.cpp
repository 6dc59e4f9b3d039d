#include "ui/terminal_timeline.h"

#include <algorithm>

#include "images/carried_images.h"
#include "images/firmware_image_set.h"

namespace qj {

UpdateTimings CarriedUpdateTimings(std::uint32_t loaderMs) {
  UpdateTimings timings;
  timings.loaderMs = loaderMs;
  for (const ImageSource& image : CarriedImages()) {
    timings.images.push_back(UpdateTimings::Image{std::string(image.label), MsFromTenths(image.transferTime)});
  }
  return timings;
}

PrinterTimeline::PrinterTimeline(UpdateTimings timings, std::uint32_t now)
    : timings_(std::move(timings)), start_(now), phaseStart_(now) {}

namespace {

int Order(PrinterPhase phase) { return static_cast<int>(phase); }

}  // namespace

std::uint32_t PrinterTimeline::TransferPriorMs(std::size_t image) const {
  const std::uint32_t share = timings_.images[image].expectedMs;
  return share > kAnnounceMs ? share - kAnnounceMs : 0;
}

std::uint32_t PrinterTimeline::ImageMs(std::size_t image) const {
  std::uint64_t transfer = TransferPriorMs(image);
  if (measuredPriorMs_ > 0) transfer = transfer * measuredMs_ / measuredPriorMs_;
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

void PrinterTimeline::Phase(PrinterPhase phase, std::uint32_t now) {
  // The last image's transfer ends with the move to the verification.
  if (phase_ == PrinterPhase::kSendingImages && !announced_.empty() && measured_ < announced_.size()) {
    const std::size_t last = announced_.size() - 1;
    if (measured_ == last) {
      const std::uint32_t took = now - announced_[last];
      measuredMs_ += took > kAnnounceMs ? took - kAnnounceMs : 0;
      measuredPriorMs_ += TransferPriorMs(last);
      ++measured_;
    }
  }
  phase_ = phase;
  phaseStart_ = now;
}

void PrinterTimeline::Status(const std::string& status, std::uint32_t now) {
  if (phase_ != PrinterPhase::kSendingImages) return;
  const std::size_t next = announced_.size();
  if (next >= timings_.images.size() || status.find(timings_.images[next].label) == std::string::npos) return;
  if (next > 0) {
    const std::uint32_t took = now - announced_[next - 1];
    measuredMs_ += took > kAnnounceMs ? took - kAnnounceMs : 0;
    measuredPriorMs_ += TransferPriorMs(next - 1);
    measured_ = next;
  }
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
  std::uint64_t spent = now - phaseStart_;
  if (phase_ == PrinterPhase::kSendingImages && !announced_.empty()) {
    current = 0;
    for (std::size_t i = announced_.size() - 1; i < timings_.images.size(); ++i) current += ImageMs(i);
    spent = now - announced_.back();
  }
  rest += current > spent ? current - spent : 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rest, UINT32_MAX / 2));
}

int PrinterTimeline::Percent(std::uint32_t now) {
  const std::uint64_t elapsed = now - start_;
  const std::uint64_t whole = elapsed + RemainingMs(now);
  const int figure = whole == 0 ? 0 : static_cast<int>(elapsed * 100 / whole);
  shown_ = std::clamp(figure, shown_, 99);
  return shown_;
}

}  // namespace qj
