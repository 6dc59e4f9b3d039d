#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/run_observer.h"

namespace qj {

// What a printer's update will wait, known before it begins: most of an
// update is the tool's own waits, the rest the images' transfers.
struct UpdateTimings {
  struct Image {
    std::string label;        // "DATA2(T)", as the transfer's status names it
    std::uint32_t expectedMs;  // the image's share of the transfer's time base
    std::uint64_t bytes = 0;   // its length; 0 when unknown
  };
  std::uint32_t loaderMs = 10'000;  // the loader-mode settle wait (LoaderTimer)
  std::vector<Image> images;        // in transfer order
};

// The carried images' timings with the given loader-mode wait.
UpdateTimings CarriedUpdateTimings(std::uint32_t loaderMs);

// How far one printer's update has come and how long it still takes, worked
// out from the waits it will still make and the transfers measured so far.
// Each image's time before its bytes go out is fixed (the pause between its
// two announcing commands); its transfer is first taken as its share of the
// time base beyond that pause, and once an image has been sent, as its
// length at the rate measured so far (or, lengths unknown, its share scaled
// by how the images sent compared with theirs). Times are milliseconds of one clock.
class PrinterTimeline {
 public:
  // The fixed waits of the phases, and a small allowance for the USB
  // exchanges around them.
  static constexpr std::uint32_t kBeforeLoaderMs = 600;     // wake-up and status poll
  static constexpr std::uint32_t kReopenMs = 100 + 400;     // the pause, and the printer's new enumeration
  static constexpr std::uint32_t kVersionCheckMs = 1000 + 500 + 100;
  static constexpr std::uint32_t kAnnounceMs = 10'000 + 2 * 100;  // per image, before its bytes
  static constexpr std::uint32_t kVerifyMs = 1000 + 100;
  static constexpr std::uint32_t kLeaveMs = 200;

  PrinterTimeline(UpdateTimings timings, std::uint32_t now);

  void Phase(PrinterPhase phase, std::uint32_t now);
  // The transfer's status text: an image's label in it is its announcement.
  void Status(const std::string& status, std::uint32_t now);

  // How long the update still takes, from now.
  std::uint32_t RemainingMs(std::uint32_t now) const;
  // The whole update's progress, 0..99 until it ends; never lower than a
  // figure it gave before.
  int Percent(std::uint32_t now);

 private:
  std::uint32_t SegmentMs(PrinterPhase phase) const;
  std::uint32_t TransferPriorMs(std::size_t image) const;
  // What the measured rate is counted in: the image's length, or its share.
  std::uint64_t Weight(std::size_t image) const;
  void Measure(std::size_t image, std::uint32_t tookMs);
  // The images not yet measured, each at its prior scaled by the measured.
  std::uint32_t ImageMs(std::size_t image) const;

  UpdateTimings timings_;
  std::uint32_t start_;
  PrinterPhase phase_ = PrinterPhase::kOpening;
  std::uint32_t phaseStart_;
  // The announcements so far, by image; an image is measured once the next
  // one (or the verification) has begun.
  std::vector<std::uint32_t> announced_;
  std::uint64_t measuredMs_ = 0;  // transfers of the images measured
  std::uint64_t measuredWeight_ = 0;
  std::size_t measured_ = 0;
  int shown_ = 0;
};

}  // namespace qj
