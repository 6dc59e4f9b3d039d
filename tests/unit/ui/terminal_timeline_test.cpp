#include "ui/terminal_timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qj {
namespace {

using Ph = PrinterPhase;

// A loader-mode wait of 2 s; three images of 4, 2 and 1 MB whose shares of
// the time base leave 4 s, 2 s and 1 s beyond the pause before each: a link
// of 1 MB a second.
UpdateTimings SizedTimings() {
  return UpdateTimings{2000,
                       {{"DATA1(M)", 14'200, 4'000'000}, {"DATA2(T)", 12'200, 2'000'000}, {"DATA3(F)", 11'200, 1'000'000}}};
}

// 0.6 + 2.5 + 1.6 + (14.2 + 12.2 + 11.2) + 1.1 + 0.2 s.
constexpr std::uint32_t kWholeMs = 600 + 2500 + 1600 + 37'600 + 1100 + 200;

TEST(PrinterTimeline, AnUpdateThatKeepsToItsWaitsIsEstimatedExactly) {
  PrinterTimeline timeline(SizedTimings(), 1000);
  const std::vector<std::pair<std::uint32_t, Ph>> road = {
      {1000, Ph::kWakingUp},      {1600, Ph::kEnteringLoaderMode}, {4100, Ph::kCheckingVersions},
      {5700, Ph::kSendingImages}, {43'300, Ph::kVerifying},        {44'400, Ph::kLeavingLoaderMode}};
  std::size_t next = 0;
  int last = 0;
  for (std::uint32_t now = 1000; now < 1000 + kWholeMs; now += 100) {
    while (next < road.size() && road[next].first <= now) timeline.Phase(road[next++].second, now);
    if (now == 5700) timeline.Status("Loading DATA1(M)...", now);
    if (now == 5700 + 14'200) timeline.Status("Loading DATA2(T)...", now);
    if (now == 5700 + 26'400) timeline.Status("Loading DATA3(F)...", now);
    SCOPED_TRACE(now);
    EXPECT_EQ(timeline.RemainingMs(now), 1000 + kWholeMs - now);
    const int percent = timeline.Percent(now);
    EXPECT_EQ(percent, static_cast<int>((now - 1000) * 100 / kWholeMs));
    EXPECT_GE(percent, last);
    last = percent;
  }
  EXPECT_EQ(last, 99) << "never 100 before the printer's end";
}

// Once an image has gone out, the others are taken at its rate: here the
// link moves half a megabyte a second, not the megabyte of the shares.
TEST(PrinterTimeline, TheImagesLeftAreTakenAtTheRateMeasured) {
  PrinterTimeline timeline(SizedTimings(), 0);
  timeline.Phase(Ph::kSendingImages, 0);
  timeline.Status("Loading DATA1(M)...", 0);
  EXPECT_EQ(timeline.RemainingMs(0), 37'600u + 1300u) << "the shares, before anything was measured";
  EXPECT_EQ(timeline.RemainingMs(12'000), 37'600u + 1300u - 12'000u);
  // DATA1's pause and 4 s of bytes at the prior rate are over at 14.2 s;
  // the bytes still going out then count as almost done.
  EXPECT_EQ(timeline.RemainingMs(16'000), 12'200u + 11'200u + 1300u);
  timeline.Status("Loading DATA2(T)...", 18'200);  // DATA1 took 8 s beyond its pause
  EXPECT_EQ(timeline.RemainingMs(18'200), (10'200u + 4000u) + (10'200u + 2000u) + 1300u);
  timeline.Status("Loading DATA3(F)...", 32'400);  // DATA2 at the same rate
  EXPECT_EQ(timeline.RemainingMs(32'400), 10'200u + 2000u + 1300u);
  timeline.Phase(Ph::kVerifying, 44'600);
  EXPECT_EQ(timeline.RemainingMs(44'600), 1300u);
}

// A status that names no image, or the images out of their order, is no
// announcement.
TEST(PrinterTimeline, OnlyTheNextImageInOrderIsAnAnnouncement) {
  PrinterTimeline timeline(SizedTimings(), 0);
  timeline.Status("Loading DATA1(M)...", 0);  // not yet sending: ignored
  timeline.Phase(Ph::kSendingImages, 100);
  timeline.Status("Loading DATA2(T)...", 200);
  timeline.Status("Preparing", 300);
  EXPECT_EQ(timeline.RemainingMs(1100), 37'600u + 1300u - 1000u);
}

// An update that finds the printer up to date goes from the version check
// to leaving loader mode: the figure jumps ahead and never back.
TEST(PrinterTimeline, APrinterUpToDateSkipsTheImagesAndTheFigureNeverDrops) {
  PrinterTimeline timeline(SizedTimings(), 0);
  timeline.Phase(Ph::kWakingUp, 0);
  timeline.Phase(Ph::kEnteringLoaderMode, 600);
  // The loader-mode wait runs long: its remaining share stays at nothing.
  EXPECT_EQ(timeline.RemainingMs(3100), 1600u + 37'600u + 1300u);
  const int late = timeline.Percent(6000);
  EXPECT_EQ(timeline.RemainingMs(6000), 1600u + 37'600u + 1300u);
  timeline.Phase(Ph::kCheckingVersions, 6000);
  EXPECT_GE(timeline.Percent(6000), late);
  timeline.Phase(Ph::kLeavingLoaderMode, 7600);
  EXPECT_EQ(timeline.RemainingMs(7600), 200u);
  EXPECT_EQ(timeline.Percent(7600), 97);
  EXPECT_EQ(timeline.Percent(9000), 99) << "a step that runs long holds at 99";
}

// The tick counter wraps after 49 days; an update across the wrap is
// estimated as any other.
TEST(PrinterTimeline, TheTickCountersWrapChangesNothing) {
  const std::uint32_t start = 0xFFFFF000u;
  PrinterTimeline timeline(SizedTimings(), start);
  timeline.Phase(Ph::kWakingUp, start);
  timeline.Phase(Ph::kEnteringLoaderMode, start + 600);
  EXPECT_EQ(timeline.RemainingMs(start + 3100), kWholeMs - 3100);
  EXPECT_EQ(timeline.Percent(start + 3100), static_cast<int>(3100u * 100 / kWholeMs));
}

}  // namespace
}  // namespace qj
