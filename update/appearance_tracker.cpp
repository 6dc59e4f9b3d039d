/*
 * Compares each look at the bus with the remembered entries: those that count as gone are dropped
 * first, then names without an entry are added as being updated and returned. Ended starts an
 * entry's settle time, which later looks measure.
 */
#include "update/appearance_tracker.h"

#include <algorithm>

namespace qj {

std::vector<std::string> AppearanceTracker::Look(const std::vector<std::string>& present, std::uint32_t now,
                                                 std::vector<std::string>* left) {
  const auto onBus = [&](const std::string& name) {
    return std::find(present.begin(), present.end(), name) != present.end();
  };
  // Gone: neither on the bus, nor being updated, nor restarting after its
  // update (off the bus since its end, for less than the settle time).
  std::erase_if(known_, [&](Entry& known) {
    if (known.updating) return false;
    if (onBus(known.name)) {
      known.backAfterEnd = true;
      return false;
    }
    // The unsigned difference stays right when the tick count wraps: ended at 0xFFFFFF00 and
    // looked at 0x100 gives 512 elapsed.
    const bool gone = known.backAfterEnd || static_cast<std::uint32_t>(now - known.endedAt) >= settleMs_;
    if (gone && left != nullptr) left->push_back(known.name);
    return gone;
  });
  std::vector<std::string> appeared;
  for (const std::string& name : present) {
    const bool seen = std::any_of(known_.begin(), known_.end(), [&](const Entry& known) { return known.name == name; });
    if (seen || std::find(appeared.begin(), appeared.end(), name) != appeared.end()) continue;
    known_.push_back(Entry{name});
    appeared.push_back(name);
  }
  return appeared;
}

void AppearanceTracker::Ended(const std::string& deviceName, std::uint32_t now) {
  for (Entry& known : known_) {
    // An entry whose update has already ended is passed over, so a repeated call cannot restart
    // its settle time.
    if (known.name != deviceName || !known.updating) continue;
    known.updating = false;
    known.endedAt = now;
    known.backAfterEnd = false;
    return;
  }
}

}  // namespace qj
