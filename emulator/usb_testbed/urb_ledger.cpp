/*
 * Moves URBs from a pending list to a finished queue, from which NextReap hands them out one per
 * call, oldest first. No timer runs here: a due URB crosses over only when Discard, Vanish or
 * NextReap is called with the current tick. Once the device is gone, submits fail, but the queue
 * still drains.
 */
#include "emulator/usb_testbed/urb_ledger.h"

#include <algorithm>
#include <cerrno>

namespace qjemu {

bool UrbLedger::Known(UrbId id) const {
  return std::any_of(pending_.begin(), pending_.end(), [id](const Pending& p) { return p.id == id; }) ||
         std::any_of(finished_.begin(), finished_.end(), [id](const Finished& f) { return f.id == id; });
}

bool UrbLedger::Submit(UrbId id, std::optional<UrbResult> result, std::uint32_t readyAt) {
  // An id stays taken until its URB is reaped, even after a discard, so Discard and the reap can't
  // confuse two URBs.
  if (gone_ || Known(id)) return false;
  pending_.push_back({id, result, readyAt});
  return true;
}

bool UrbLedger::Discard(UrbId id, std::uint32_t now) {
  // A URB that was due has finished: the next reap hands it out with its result.
  CollectDue(now);
  const auto it = std::find_if(pending_.begin(), pending_.end(), [id](const Pending& p) { return p.id == id; });
  if (it == pending_.end()) return false;
  finished_.push_back({id, {-ENOENT, 0}});
  pending_.erase(it);
  return true;
}

void UrbLedger::Vanish(std::uint32_t now) {
  if (gone_) return;
  gone_ = true;
  for (const Pending& p : pending_) {
    if (p.result && TickReached(now, p.readyAt)) {
      finished_.push_back({p.id, *p.result});
    } else {
      // Cut off: the bytes that had moved stay counted.
      finished_.push_back({p.id, {-ESHUTDOWN, p.result ? p.result->actualLength : 0}});
    }
  }
  pending_.clear();
}

std::optional<std::uint32_t> UrbLedger::NextReadyAt() const {
  std::optional<std::uint32_t> next;
  for (const Pending& p : pending_) {
    if (!p.result) continue;
    // The signed difference orders ticks across the wrap: 5 counts as later than 0xFFFFFFF0, being
    // 21 ticks on.
    if (!next || static_cast<std::int32_t>(p.readyAt - *next) < 0) next = p.readyAt;
  }
  return next;
}

void UrbLedger::CollectDue(std::uint32_t now) {
  // URBs that are due join the finished ones in submit order.
  for (auto it = pending_.begin(); it != pending_.end();) {
    // An open-ended URB has no result, so its readyAt is never looked at.
    if (it->result && TickReached(now, it->readyAt)) {
      finished_.push_back({it->id, *it->result});
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

UrbLedger::Reap UrbLedger::NextReap(std::uint32_t now, std::uint32_t holdMs) {
  CollectDue(now);
  if (!finished_.empty()) {
    const Finished f = finished_.front();
    finished_.pop_front();
    return {ReapKind::kUrb, f.id, f.result, 0};
  }
  // Checked after the queue, so the client gets its last URBs before ENODEV.
  if (gone_) return {ReapKind::kNoDevice, 0, {}, 0};
  if (pending_.empty() || holdMs == 0) return {ReapKind::kAgain, 0, {}, 0};
  std::uint32_t until = now + holdMs;
  // With now 1000 and holdMs 5, a URB due at 1003 ends the hold at 1003; one due at 1009 leaves it
  // at 1005.
  if (const auto ready = NextReadyAt(); ready && static_cast<std::int32_t>(*ready - until) < 0) {
    until = TickReached(now, *ready) ? now : *ready;
  }
  return {ReapKind::kHold, 0, {}, until};
}

}  // namespace qjemu
