#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qj {

// Asks the system not to shut down or suspend while a printer is inside its
// critical window: a printer powered off in loader mode with a half-written
// image no longer starts.
//
// Safe to call from any thread. The calls are serialised inside: a call made
// while another thread's Take waits for the system waits for that Take.
class ShutdownInhibitor {
 public:
  // Gives the inhibitor back when it is still held.
  virtual ~ShutdownInhibitor() = default;

  // Takes the inhibitor, with why as the reason the system shows to whoever
  // asks for a shutdown (sent as printable ASCII, other bytes as '?', at most
  // 200 characters); true when the system holds it. When it is held
  // already, true at once without asking again. Waits for the system at most
  // kShutdownInhibitorBound. Once the system could not be asked or did not
  // grant it, it is not asked again: every later Take returns false at once.
  virtual bool Take(const std::string& why) = 0;

  // Gives the inhibitor back; nothing when it is not held. Does not wait for
  // the system.
  virtual void Release() = 0;
};

// One line for the operator's diagnostics, without its end.
using InhibitorDebugLine = std::function<void(const std::string& line)>;

// The longest a Take waits for the system, connecting to it included.
inline constexpr std::chrono::milliseconds kShutdownInhibitorBound{1000};

// The reason to give Take when nothing more precise is at hand.
inline constexpr const char* kShutdownInhibitorWhy = "Printer firmware is being written; do not power off";

// Called when the system announces that it shuts down all the same while
// the inhibitor is held; on a thread of the inhibitor's own, never inside
// its lock, so it may take a while but must not call the inhibitor.
using ShutdownHeard = std::function<void()>;

// On Linux: two inhibitors of systemd-logind for shutdown and sleep, asked
// for on the system bus (DBUS_SYSTEM_BUS_ADDRESS when it is set) in one
// connection, within the one bound:
// - a "block" inhibitor, which a desktop's power button, "systemctl
//   poweroff" and suspend respect for as long as it is held (only an
//   administrator's forced shutdown overrides it);
// - a "delay" inhibitor, which holds even a forced shutdown back for at most
//   logind's InhibitDelayMaxSec, and with it logind's PrepareForShutdown
//   signal: while the inhibitors are held, a thread listens on the
//   connection, and PrepareForShutdown(true) is handed to onShutdown (once
//   per Take), so that the run can stop as it does for SIGTERM.
// Take holds whichever of the two logind grants and is true when it grants
// either. Without a system bus or without logind the run goes on without
// them.
//
// On Windows Take always returns false (see the Windows file).
//
// debugLine hears, as "dlqj417: shutdown inhibitor: ..." lines, once why
// there is no inhibitor, and each time it is taken and given back. It is
// called on the caller's thread inside the inhibitor's lock, so it must not
// call the inhibitor.
std::unique_ptr<ShutdownInhibitor> MakeSystemShutdownInhibitor(InhibitorDebugLine debugLine,
                                                               ShutdownHeard onShutdown = {});

}  // namespace qj
