#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qj {

// Which printers on the bus are new appearances, from one look at the bus
// after the other. A printer is known by its device name, the bus and port
// path that it keeps when it re-enumerates: a printer that leaves the bus
// while its update runs (into loader mode and out again) and comes back is
// the same appearance; one that has left the bus after its update (or
// before its update began) and comes back is a new one. After an update has
// ended the printer may still be restarting: until it is seen on the bus
// again, for settleMs at most, it is kept though it is not on the bus. A printer whose update failed stays one appearance
// until it leaves: it is not updated again while it stays plugged in.
class AppearanceTracker {
 public:
  explicit AppearanceTracker(std::uint32_t settleMs) : settleMs_(settleMs) {}

  // One look at the bus at now: the device names of the printers on it. The
  // new appearances, in the order of present; each is taken as being
  // updated until Ended. With left, the appearances that this look found
  // gone are added to it.
  std::vector<std::string> Look(const std::vector<std::string>& present, std::uint32_t now,
                                std::vector<std::string>* left = nullptr);
  // The update of the appearance on deviceName ended at now.
  void Ended(const std::string& deviceName, std::uint32_t now);

  // How many appearances are known now (being updated or still plugged in).
  std::size_t KnownNow() const { return known_.size(); }

 private:
  struct Entry {
    std::string name;
    bool updating = true;
    std::uint32_t endedAt = 0;
    // Seen on the bus since its update ended: its next absence is its
    // leaving.
    bool backAfterEnd = false;
  };

  std::uint32_t settleMs_;
  std::vector<Entry> known_;
};

}  // namespace qj
