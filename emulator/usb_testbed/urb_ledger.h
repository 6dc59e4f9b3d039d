#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace qjemu {

// The client's address of a URB: the name usbdevfs knows it by in
// REAPURBNDELAY and DISCARDURB.
using UrbId = std::uint64_t;

struct UrbResult {
  int status = 0;  // 0 or a negative errno, as the kernel reports it
  std::uint32_t actualLength = 0;
};

// The URBs of one open device node, as the kernel keeps them between submit
// and reap. Times are millisecond ticks of a wrapping 32-bit clock.
//
// A URB is submitted either with its result and the tick from which it may
// be reaped, or open-ended: it then waits until it is discarded (the client's
// timeout: status -ENOENT) or the device vanishes (-ESHUTDOWN). A reap with
// nothing to hand out while URBs are in flight is held for a few
// milliseconds: the emulated node always polls ready, and without the pause
// the client would spin on the reap.
class UrbLedger {
 public:
  enum class ReapKind : std::uint8_t {
    kUrb,       // hand out this URB with its result
    kHold,      // nothing yet; answer again at holdUntil
    kAgain,     // EAGAIN: nothing to reap
    kNoDevice,  // ENODEV: the device is gone and every URB has been reaped
  };
  struct Reap {
    ReapKind kind = ReapKind::kAgain;
    UrbId id = 0;
    UrbResult result;
    std::uint32_t holdUntil = 0;
  };

  // False when the device is gone (the submit fails with ENODEV) or the id is
  // in flight already.
  bool Submit(UrbId id, std::optional<UrbResult> result, std::uint32_t readyAt);
  // Moves an unfinished URB to the reapable ones with -ENOENT; false (EINVAL)
  // when the id is not in flight or already finished, as a URB whose
  // transfer was due by now is: it keeps its result for the reap, as the
  // kernel's completed URB does however late its client comes to it (a
  // client that was stopped past its timeout).
  bool Discard(UrbId id, std::uint32_t now);
  // The device left the bus at now: URBs whose transfer had finished by then
  // keep their result, the others end with -ESHUTDOWN; later submits fail.
  void Vanish(std::uint32_t now);

  // The next URB to reap at now; holdMs is how long a reap may wait for an
  // URB still in flight (0: never hold).
  Reap NextReap(std::uint32_t now, std::uint32_t holdMs);

  bool gone() const { return gone_; }
  std::size_t InFlight() const { return pending_.size() + finished_.size(); }
  // Earliest tick at which a pending URB with a result becomes reapable.
  std::optional<std::uint32_t> NextReadyAt() const;

 private:
  struct Pending {
    UrbId id;
    std::optional<UrbResult> result;
    std::uint32_t readyAt;
  };
  struct Finished {
    UrbId id;
    UrbResult result;
  };

  bool Known(UrbId id) const;
  // Moves the URBs due by now to the finished ones.
  void CollectDue(std::uint32_t now);

  std::vector<Pending> pending_;    // in submit order
  std::deque<Finished> finished_;  // in completion order
  bool gone_ = false;
};

// True when tick a is at or after tick b on a wrapping 32-bit clock.
inline bool TickReached(std::uint32_t now, std::uint32_t at) {
  return static_cast<std::int32_t>(now - at) >= 0;
}

}  // namespace qjemu
