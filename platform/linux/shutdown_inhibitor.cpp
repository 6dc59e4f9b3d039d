#include "platform/shutdown_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

namespace qj {
namespace {

constexpr const char* kLinePrefix = "dlqj417: shutdown inhibitor: ";

struct BusCloser {
  // Closed without flushing: flushing could wait on a bus that hangs.
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
  // Unreferencing a pending call's slot cancels the call.
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

std::string ErrnoText(int negativeErrno) {
  return std::error_code(-negativeErrno, std::generic_category()).message();
}

// Text fit for one line: control characters replaced (with asciiOnly, every
// byte that is not printable ASCII), the length bounded.
std::string Printable(std::string_view text, bool asciiOnly = false) {
  constexpr std::size_t kMaxLength = 200;
  std::string out;
  for (char c : text.substr(0, kMaxLength)) {
    const auto byte = static_cast<unsigned char>(c);
    out += (byte < 0x20 || byte == 0x7f || (asciiOnly && byte > 0x7f)) ? '?' : c;
  }
  if (text.size() > kMaxLength) out += "...";
  return out;
}

// What came of the Inhibit call: the descriptor that holds the inhibitor, or
// why there is none.
struct InhibitOutcome {
  bool answered = false;
  int fd = -1;
  std::string failure;
};

int OnInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* outcome = static_cast<InhibitOutcome*>(userdata);
  outcome->answered = true;
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    outcome->failure = "logind did not grant it: " + Printable(error && error->name ? error->name : "?") + ": " +
                       Printable(error && error->message ? error->message : "");
    return 0;
  }
  int fd = -1;
  const int r = sd_bus_message_read(reply, "h", &fd);
  if (r < 0) {
    outcome->failure = "logind's answer holds no file descriptor: " + ErrnoText(r);
    return 0;
  }
  // The message owns its descriptor; the copy outlives it.
  outcome->fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (outcome->fd < 0) outcome->failure = "the inhibitor's file descriptor cannot be kept: " + ErrnoText(-errno);
  return 0;
}

// Asks logind on the system bus for a delay inhibitor of shutdown and sleep.
// Connecting, authenticating and the call together wait at most bound: the
// bus is driven here step by step instead of through sd-bus's blocking
// calls, whose waits for the connection are not bounded by the call's
// timeout.
InhibitOutcome RequestDelayInhibitor(const std::string& why, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound;
  InhibitOutcome outcome;

  sd_bus* rawBus = nullptr;
  int r = sd_bus_open_system(&rawBus);
  std::unique_ptr<sd_bus, BusCloser> bus(rawBus);
  if (r < 0) {
    outcome.failure = "no system bus: " + ErrnoText(r);
    return outcome;
  }

  sd_bus_message* rawCall = nullptr;
  r = sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit");
  std::unique_ptr<sd_bus_message, MessageUnref> call(rawCall);
  // D-Bus refuses a string that is not UTF-8; the reason may carry a
  // printer's bytes.
  const std::string reason = Printable(why, true);
  if (r >= 0) r = sd_bus_message_append(call.get(), "ssss", "shutdown:sleep", "dlqj417", reason.c_str(), "delay");
  sd_bus_slot* rawSlot = nullptr;
  // The call's own timeout is sd-bus's default; the loop below ends it first.
  if (r >= 0) r = sd_bus_call_async(bus.get(), &rawSlot, call.get(), OnInhibitReply, &outcome, 0);
  std::unique_ptr<sd_bus_slot, SlotUnref> pending(rawSlot);
  if (r < 0) {
    outcome.failure = "the call to logind cannot be sent: " + ErrnoText(r);
    return outcome;
  }

  while (!outcome.answered) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      outcome.failure = "the system bus did not answer within " + std::to_string(bound.count()) + " ms";
      return outcome;
    }
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) {
      outcome.failure = "the system bus failed: " + ErrnoText(r);
      return outcome;
    }
    if (r > 0) continue;  // more may be ready at once
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    r = sd_bus_wait(bus.get(), static_cast<std::uint64_t>(left.count()));
    if (r < 0 && r != -EINTR) {
      outcome.failure = "the system bus failed: " + ErrnoText(r);
      return outcome;
    }
  }
  return outcome;
}

class LogindShutdownInhibitor final : public ShutdownInhibitor {
 public:
  explicit LogindShutdownInhibitor(InhibitorDebugLine debugLine) : debugLine_(std::move(debugLine)) {}
  ~LogindShutdownInhibitor() override { Release(); }

  bool Take(const std::string& why) override {
    std::lock_guard lock(mutex_);
    if (held_ >= 0) return true;
    if (unavailable_) return false;
    InhibitOutcome outcome = RequestDelayInhibitor(why, kShutdownInhibitorBound);
    if (outcome.fd < 0) {
      unavailable_ = true;
      Say("going on without it: " + outcome.failure);
      return false;
    }
    held_ = outcome.fd;
    Say("taken: logind delays shutdown and sleep, for at most its InhibitDelayMaxSec");
    return true;
  }

  void Release() override {
    std::lock_guard lock(mutex_);
    if (held_ < 0) return;
    // logind sees the descriptor's other end close and drops the inhibitor.
    close(held_);
    held_ = -1;
    Say("given back");
  }

 private:
  void Say(const std::string& what) {
    if (debugLine_) debugLine_(kLinePrefix + what);
  }

  InhibitorDebugLine debugLine_;
  std::mutex mutex_;
  int held_ = -1;  // the descriptor that holds the inhibitor
  bool unavailable_ = false;
};

}  // namespace

std::unique_ptr<ShutdownInhibitor> MakeSystemShutdownInhibitor(InhibitorDebugLine debugLine) {
  return std::make_unique<LogindShutdownInhibitor>(std::move(debugLine));
}

}  // namespace qj
