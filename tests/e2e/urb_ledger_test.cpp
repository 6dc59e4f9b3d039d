/*
 * Checks the bookkeeping of emulated USB transfers by driving a ledger with made-up tick values,
 * so no real time passes. A test submits a transfer with its planned result and due tick, may
 * discard it or let the device vanish, then asks for the next reap. Each reap hands out a finished
 * transfer, asks the caller to hold, or reports that there is nothing to take or no device left.
 * Handing a transfer out frees its id, so the order of the calls within a test matters.
 */
#include "emulator/usb_testbed/urb_ledger.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qjemu {
namespace {

using Kind = UrbLedger::ReapKind;
// The longest hold a reap may ask for, in ticks: at tick 100 it ends at 104.
constexpr std::uint32_t kHold = 4;

// Failures are reported at these lines, not at the caller's, so the id in the message tells which
// reap went wrong.
void ExpectUrb(const UrbLedger::Reap& reap, UrbId id, int status, std::uint32_t length) {
  EXPECT_EQ(reap.kind, Kind::kUrb);
  EXPECT_EQ(reap.id, id);
  EXPECT_EQ(reap.result.status, status);
  EXPECT_EQ(reap.result.actualLength, length);
}

TEST(UrbLedger, FinishedUrbsAreReapedInSubmitOrderThenNothing) {
  UrbLedger ledger;
  ASSERT_TRUE(ledger.Submit(0x10, UrbResult{0, 4}, 100));
  ASSERT_TRUE(ledger.Submit(0x20, UrbResult{0, 48}, 100));
  ExpectUrb(ledger.NextReap(100, kHold), 0x10, 0, 4);
  ExpectUrb(ledger.NextReap(100, kHold), 0x20, 0, 48);
  EXPECT_EQ(ledger.NextReap(100, kHold).kind, Kind::kAgain);
  EXPECT_EQ(ledger.InFlight(), 0u);
}

TEST(UrbLedger, AUrbThatTakesTimeIsHeldUntilItIsDue) {
  UrbLedger ledger;
  ASSERT_TRUE(ledger.Submit(0x10, UrbResult{0, 4096}, 150));
  const auto early = ledger.NextReap(100, kHold);
  EXPECT_EQ(early.kind, Kind::kHold);
  EXPECT_EQ(early.holdUntil, 104u);
  // 148 + 4 would be 152, but the URB is due at 150, so the earlier tick wins.
  EXPECT_EQ(ledger.NextReap(148, kHold).holdUntil, 150u) << "a hold ends when the URB is due";
  ExpectUrb(ledger.NextReap(150, kHold), 0x10, 0, 4096);
}

TEST(UrbLedger, AnOpenEndedUrbWaitsUntilDiscarded) {
  UrbLedger ledger;
  ASSERT_TRUE(ledger.Submit(0x10, std::nullopt, 0));
  EXPECT_EQ(ledger.NextReap(5000, kHold).kind, Kind::kHold);
  EXPECT_EQ(ledger.NextReap(5000, 0).kind, Kind::kAgain) << "no hold asked";
  EXPECT_FALSE(ledger.NextReadyAt().has_value());
  EXPECT_TRUE(ledger.Discard(0x10, 5000));
  ExpectUrb(ledger.NextReap(5001, kHold), 0x10, -ENOENT, 0);
  EXPECT_FALSE(ledger.Discard(0x10, 5000)) << "already reaped";
}

TEST(UrbLedger, OnlyUnfinishedUrbsCanBeDiscarded) {
  UrbLedger ledger;
  ASSERT_TRUE(ledger.Submit(0x10, UrbResult{0, 4}, 0));
  ledger.NextReap(0, kHold);
  EXPECT_FALSE(ledger.Discard(0x10, 5000));
  EXPECT_FALSE(ledger.Discard(0x99, 0));
  ASSERT_TRUE(ledger.Submit(0x20, UrbResult{0, 4}, 50));
  EXPECT_TRUE(ledger.Discard(0x20, 49)) << "still on its way";
  // Tick 60 is past the due tick 50, yet the discard made at 49 stands and the planned 4 bytes are
  // not reported.
  ExpectUrb(ledger.NextReap(60, kHold), 0x20, -ENOENT, 0);
}

// A client that comes to its URB after the URB's transfer was done (it
// was stopped past its timeout) finds it finished: the discard is refused
// and the reap hands out the whole result, before and after the wrap.
TEST(UrbLedger, AUrbDueBeforeItsDiscardKeepsItsResult) {
  // The second start wraps: 0xFFFFFFF0 + 30 is 14 and + 20'000 is 19'984, while the held block is
  // due at 59'984, still ahead.
  for (const std::uint32_t submitted : {100u, 0xFFFFFFF0u}) {
    UrbLedger ledger;
    ASSERT_TRUE(ledger.Submit(0x10, UrbResult{0, 4}, submitted));             // a command, done at once
    ASSERT_TRUE(ledger.Submit(0x20, UrbResult{0, 256}, submitted + 30));       // a reply, done a little later
    ASSERT_TRUE(ledger.Submit(0x30, UrbResult{0, 4096}, submitted + 60'000));  // a block the printer holds
    const std::uint32_t resumed = submitted + 20'000;
    EXPECT_FALSE(ledger.Discard(0x20, resumed));
    EXPECT_FALSE(ledger.Discard(0x10, resumed));
    EXPECT_TRUE(ledger.Discard(0x30, resumed)) << "not done yet: cancelled";
    ExpectUrb(ledger.NextReap(resumed, kHold), 0x10, 0, 4);
    ExpectUrb(ledger.NextReap(resumed, kHold), 0x20, 0, 256);
    ExpectUrb(ledger.NextReap(resumed, kHold), 0x30, -ENOENT, 0);
    EXPECT_EQ(ledger.NextReap(resumed, kHold).kind, Kind::kAgain);
  }
}

TEST(UrbLedger, AnIdInFlightCannotBeSubmittedAgain) {
  UrbLedger ledger;
  ASSERT_TRUE(ledger.Submit(0x10, std::nullopt, 0));
  EXPECT_FALSE(ledger.Submit(0x10, UrbResult{0, 4}, 0));
  ASSERT_TRUE(ledger.Discard(0x10, 5000));
  EXPECT_FALSE(ledger.Submit(0x10, UrbResult{0, 4}, 0)) << "finished but not reaped";
  // Only this reap frees the id; the discard alone left it taken.
  ledger.NextReap(0, kHold);
  EXPECT_TRUE(ledger.Submit(0x10, UrbResult{0, 4}, 0));
}

TEST(UrbLedger, AVanishedDeviceEndsItsUrbsThenReportsNoDevice) {
  UrbLedger ledger;
  ASSERT_TRUE(ledger.Submit(0x10, UrbResult{0, 4}, 100));      // done before the device left
  ASSERT_TRUE(ledger.Submit(0x20, std::nullopt, 0));            // a read without reply
  ASSERT_TRUE(ledger.Submit(0x30, UrbResult{0, 4096}, 500));    // a slow write cut off
  ledger.Vanish(200);
  EXPECT_TRUE(ledger.gone());
  EXPECT_FALSE(ledger.Submit(0x40, UrbResult{0, 4}, 200));
  ExpectUrb(ledger.NextReap(200, kHold), 0x10, 0, 4);
  ExpectUrb(ledger.NextReap(200, kHold), 0x20, -ESHUTDOWN, 0);
  // Cut off at 200, before its due tick 500, the write gets the error status but keeps its planned
  // length, unlike a discarded URB, which reports 0.
  ExpectUrb(ledger.NextReap(200, kHold), 0x30, -ESHUTDOWN, 4096);
  EXPECT_EQ(ledger.NextReap(200, kHold).kind, Kind::kNoDevice);
}

TEST(UrbLedger, TicksCompareAcrossTheWrap) {
  UrbLedger ledger;
  const std::uint32_t now = 0xFFFFFFF0u;
  // 0xFFFFFFF0 + 0x20 wraps to 0x10, so 0x0F below is the last tick on which it must still be
  // held.
  ASSERT_TRUE(ledger.Submit(0x10, UrbResult{0, 1}, now + 0x20));  // due after the wrap
  EXPECT_EQ(ledger.NextReap(now, kHold).kind, Kind::kHold);
  EXPECT_EQ(ledger.NextReap(0x0Fu, kHold).kind, Kind::kHold);
  ExpectUrb(ledger.NextReap(0x10u, kHold), 0x10, 0, 1);
  // 5 lies ten ticks after 0xFFFFFFFB across the wrap; a plain >= would give the opposite answer
  // here and in the next check.
  EXPECT_TRUE(TickReached(0x00000005u, 0xFFFFFFFBu));
  EXPECT_FALSE(TickReached(0xFFFFFFFBu, 0x00000005u));
}

}  // namespace
}  // namespace qjemu
