/*
 * Plays scripted looks at a bus against an AppearanceTracker and checks which names it reports as
 * new. The tracker carries its state from look to look: a name stays known through an absence
 * during its update, or for a settle time after the update's end, and is otherwise forgotten and
 * new when it returns. Ends are therefore passed in before the look they precede. Two further
 * tests cover the names reported as gone and ends that must have no effect.
 */
#include "update/appearance_tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"

namespace qj {
namespace {

using Names = std::vector<std::string>;

// The limit itself counts as past: absent 4999 ms after the end is still a restart, absent at 5000
// ms the printer is forgotten.
constexpr std::uint32_t kSettleMs = 5000;

// One look at the bus: the updates that ended just before it, what is on
// the bus, and the appearances it must find.
struct Look {
  // Milliseconds on a 32-bit counter that may wrap: from 0xFFFFFF00 to 0x100 is 0x200, or 512 ms,
  // well within the settle time.
  std::uint32_t at;
  Names ended;
  Names present;
  // Compared in order, so it must follow the order of present, with a repeated name given once.
  Names appeared;
};

struct TrackerCase {
  const char* name;
  std::vector<Look> looks;
};

// Makes gtest show the case's name in place of the bytes of the struct.
void PrintTo(const TrackerCase& c, std::ostream* os) { *os << c.name; }

// Each case starts with a fresh tracker. Being seen once after the end uses up the settle time:
// with an end at 50000 and a sighting at 51000, absence at 52000 already counts as leaving, though
// only 2000 ms have passed.
const TrackerCase kCases[] = {
    {"printers at the start appear once each, in bus order",
     {{0, {}, {"usb:1-2", "usb:1-1"}, {"usb:1-2", "usb:1-1"}}, {250, {}, {"usb:1-2", "usb:1-1"}, {}}}},
    {"a printer plugged in later is new when first seen",
     {{0, {}, {"usb:1-1"}, {"usb:1-1"}}, {250, {}, {"usb:1-1", "usb:1-3"}, {"usb:1-3"}}}},
    {"leaving the bus during its update is no new appearance",
     {{0, {}, {"usb:1-1"}, {"usb:1-1"}},
      {10000, {}, {}, {}},
      {12000, {}, {"usb:1-1"}, {}},
      {40000, {}, {}, {}},
      {41000, {}, {"usb:1-1"}, {}}}},
    {"restarting within the settle time after the update is no new appearance",
     {{0, {}, {"usb:1-1"}, {"usb:1-1"}},
      {50000, {"usb:1-1"}, {}, {}},
      {50000 + kSettleMs - 1, {}, {"usb:1-1"}, {}},
      {60000, {}, {"usb:1-1"}, {}}}},
    {"once back on the bus after its update, the next absence is its leaving",
     {{0, {}, {"usb:1-1"}, {"usb:1-1"}},
      {50000, {"usb:1-1"}, {}, {}},
      {51000, {}, {"usb:1-1"}, {}},
      {52000, {}, {}, {}},
      {52250, {}, {"usb:1-1"}, {"usb:1-1"}}}},
    {"unplugged after the update and plugged in again is a new appearance",
     {{0, {}, {"usb:1-1"}, {"usb:1-1"}},
      {50000, {"usb:1-1"}, {"usb:1-1"}, {}},
      {51000, {}, {}, {}},
      {51250, {}, {"usb:1-1"}, {"usb:1-1"}}}},
    {"off the bus past the settle time after the update: the next one on that port is new",
     {{0, {}, {"usb:1-1"}, {"usb:1-1"}},
      {50000, {"usb:1-1"}, {}, {}},
      {50000 + kSettleMs, {}, {}, {}},
      {50000 + kSettleMs + 250, {}, {"usb:1-1"}, {"usb:1-1"}}}},
    {"a failed printer that stays plugged in is not updated again",
     {{0, {}, {"usb:1-1"}, {"usb:1-1"}}, {3000, {"usb:1-1"}, {"usb:1-1"}, {}}, {90000, {}, {"usb:1-1"}, {}}}},
    {"two printers at once and a third later, one of the first two leaving and coming back",
     {{0, {}, {"usb:1-1", "usb:1-2"}, {"usb:1-1", "usb:1-2"}},
      {20000, {}, {"usb:1-1", "usb:1-2", "usb:1-3"}, {"usb:1-3"}},
      {60000, {"usb:1-1", "usb:1-2"}, {"usb:1-1", "usb:1-2", "usb:1-3"}, {}},
      {70000, {}, {"usb:1-2", "usb:1-3"}, {}},
      {71000, {}, {"usb:1-1", "usb:1-2", "usb:1-3"}, {"usb:1-1"}}}},
    {"a name listed twice in one look is one appearance",
     {{0, {}, {"usb:1-1", "usb:1-1"}, {"usb:1-1"}}}},
    {"the clock wrapping between the end and the look keeps the settle time",
     {{0xFFFFF000u, {}, {"usb:1-1"}, {"usb:1-1"}},
      {0xFFFFFF00u, {"usb:1-1"}, {}, {}},
      {0x00000100u, {}, {"usb:1-1"}, {}}}},
};

class AppearanceTrackerTest : public testing::TestWithParam<TrackerCase> {};

TEST_P(AppearanceTrackerTest, FindsEachAppearanceOnce) {
  AppearanceTracker tracker(kSettleMs);
  for (const Look& look : GetParam().looks) {
    SCOPED_TRACE("look at " + std::to_string(look.at));
    // Must come before Look: an absent printer whose end is not yet known would still pass for one
    // being updated.
    for (const std::string& name : look.ended) tracker.Ended(name, look.at);
    EXPECT_THAT(tracker.Look(look.present, look.at), testing::ElementsAreArray(look.appeared));
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, AppearanceTrackerTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TrackerCase>& info) {
                           // The case names are sentences, while gtest takes only letters, digits
                           // and underscores in a test name.
                           return test::CaseIdentifier(info.param.name);
                         });

TEST(AppearanceTracker, TellsTheAppearancesThatLeft) {
  AppearanceTracker tracker(kSettleMs);
  tracker.Look({"usb:1-1", "usb:1-2"}, 0);
  tracker.Ended("usb:1-1", 40000);
  tracker.Ended("usb:1-2", 40000);
  // Shared by the looks below; the names add up, as Look appends to it and does not clear it.
  std::vector<std::string> left;
  // Restarting: not gone yet.
  tracker.Look({}, 41000, &left);
  EXPECT_TRUE(left.empty());
  // Both are back after their ends, so from here an absence is reported at once.
  tracker.Look({"usb:1-1", "usb:1-2"}, 42000, &left);
  tracker.Look({"usb:1-2"}, 50000, &left);
  EXPECT_THAT(left, testing::ElementsAre("usb:1-1"));
  // Still being updated: never gone.
  tracker.Look({"usb:1-3"}, 50250, &left);
  // Only usb:1-3 is missing now, and it had no end, so even a long absence does not add it.
  tracker.Look({}, 90000, &left);
  EXPECT_THAT(left, testing::ElementsAre("usb:1-1", "usb:1-2"));
}

TEST(AppearanceTracker, AnEndForAPrinterNotBeingUpdatedChangesNothing) {
  AppearanceTracker tracker(kSettleMs);
  tracker.Look({"usb:1-1"}, 0);
  tracker.Ended("usb:1-9", 100);
  tracker.Ended("usb:1-1", 100);
  // A second end does not move the first one's time on.
  tracker.Ended("usb:1-1", 4000);
  // Exactly the settle time after the first end. Had the end at 4000 counted, only 1100 ms would
  // have passed and the printer would still be known.
  EXPECT_TRUE(tracker.Look({}, 100 + kSettleMs).empty());
  // The empty result above would not show this: a printer still held as restarting gives no
  // appearance either.
  EXPECT_EQ(tracker.KnownNow(), 0u);
}

}  // namespace
}  // namespace qj
