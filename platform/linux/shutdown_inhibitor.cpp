#include "platform/shutdown_inhibitor.h"

#include "platform/outside_text.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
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
  std::string out = ReplaceControls(text.substr(0, kMaxLength), '?', asciiOnly);
  if (text.size() > kMaxLength) out += "...";
  return out;
}

// What came of one Inhibit call: the descriptor that holds the inhibitor, or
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

// What the connection hears of logind while the inhibitors are held.
struct Heard {
  bool matchAnswered = false;
  std::string matchFailure;
  bool shutdown = false;  // PrepareForShutdown(true) came
};

int OnMatchInstalled(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* heard = static_cast<Heard*>(userdata);
  heard->matchAnswered = true;
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    heard->matchFailure = Printable(error && error->name ? error->name : "?");
  }
  return 0;
}

int OnPrepareForShutdown(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  int start = 0;
  if (sd_bus_message_read(signal, "b", &start) >= 0 && start != 0) static_cast<Heard*>(userdata)->shutdown = true;
  return 0;
}

// The connection to logind while the inhibitors are held: the two
// descriptors, and the subscription to PrepareForShutdown.
struct Inhibitors {
  // In this order, so that the subscription ends before the connection, and
  // the connection before what its callbacks write to.
  std::unique_ptr<Heard> heard = std::make_unique<Heard>();
  std::unique_ptr<sd_bus, BusCloser> bus;
  std::unique_ptr<sd_bus_slot, SlotUnref> match;
  InhibitOutcome block;
  InhibitOutcome delay;
  std::string failure;  // why neither could be asked for
};

// Sends one Inhibit call for shutdown and sleep with the mode.
int SendInhibit(sd_bus* bus, const std::string& reason, const char* mode, InhibitOutcome& outcome,
                std::unique_ptr<sd_bus_slot, SlotUnref>& pending) {
  sd_bus_message* rawCall = nullptr;
  int r = sd_bus_message_new_method_call(bus, &rawCall, "org.freedesktop.login1", "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "Inhibit");
  std::unique_ptr<sd_bus_message, MessageUnref> call(rawCall);
  if (r >= 0) r = sd_bus_message_append(call.get(), "ssss", "shutdown:sleep", "dlqj417", reason.c_str(), mode);
  sd_bus_slot* rawSlot = nullptr;
  // The call's own timeout is sd-bus's default; the caller's loop ends it first.
  if (r >= 0) r = sd_bus_call_async(bus, &rawSlot, call.get(), OnInhibitReply, &outcome, 0);
  pending.reset(rawSlot);
  return r;
}

// Asks logind on the system bus for a block and a delay inhibitor of
// shutdown and sleep, and subscribes to PrepareForShutdown. Connecting,
// authenticating and the calls together wait at most bound: the bus is
// driven here step by step instead of through sd-bus's blocking calls, whose
// waits for the connection are not bounded by the call's timeout.
Inhibitors RequestInhibitors(const std::string& why, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound;
  Inhibitors got;

  sd_bus* rawBus = nullptr;
  int r = sd_bus_open_system(&rawBus);
  got.bus.reset(rawBus);
  if (r < 0) {
    got.failure = "no system bus: " + ErrnoText(r);
    return got;
  }
  // D-Bus refuses a string that is not UTF-8; the reason may carry a
  // printer's bytes.
  const std::string reason = Printable(why, true);
  std::unique_ptr<sd_bus_slot, SlotUnref> pendingBlock;
  std::unique_ptr<sd_bus_slot, SlotUnref> pendingDelay;
  sd_bus_slot* rawMatch = nullptr;
  // Subscribed first, so that no announcement after the delay inhibitor's
  // grant is missed.
  r = sd_bus_match_signal_async(got.bus.get(), &rawMatch, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForShutdown", OnPrepareForShutdown,
                                OnMatchInstalled, got.heard.get());
  got.match.reset(rawMatch);
  if (r < 0) {
    got.heard->matchAnswered = true;
    got.heard->matchFailure = ErrnoText(r);
  }
  r = SendInhibit(got.bus.get(), reason, "block", got.block, pendingBlock);
  if (r >= 0) r = SendInhibit(got.bus.get(), reason, "delay", got.delay, pendingDelay);
  if (r < 0) {
    got.failure = "the call to logind cannot be sent: " + ErrnoText(r);
    return got;
  }

  const auto done = [&] { return got.block.answered && got.delay.answered && got.heard->matchAnswered; };
  while (!done()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      got.failure = "the system bus did not answer within " + std::to_string(bound.count()) + " ms";
      break;
    }
    r = sd_bus_process(got.bus.get(), nullptr);
    if (r < 0) {
      got.failure = "the system bus failed: " + ErrnoText(r);
      break;
    }
    if (r > 0) continue;  // more may be ready at once
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    r = sd_bus_wait(got.bus.get(), static_cast<std::uint64_t>(left.count()));
    if (r < 0 && r != -EINTR) {
      got.failure = "the system bus failed: " + ErrnoText(r);
      break;
    }
  }
  for (InhibitOutcome* outcome : {&got.block, &got.delay}) {
    if (!outcome->answered && outcome->failure.empty()) outcome->failure = got.failure;
  }
  return got;
}

class LogindShutdownInhibitor final : public ShutdownInhibitor {
 public:
  LogindShutdownInhibitor(InhibitorDebugLine debugLine, ShutdownHeard onShutdown)
      : debugLine_(std::move(debugLine)), onShutdown_(std::move(onShutdown)) {}
  ~LogindShutdownInhibitor() override { Release(); }

  bool Take(const std::string& why) override {
    std::lock_guard lock(mutex_);
    if (held_) return true;
    if (unavailable_) return false;
    auto got = std::make_unique<Inhibitors>(RequestInhibitors(why, kShutdownInhibitorBound));
    if (got->block.fd < 0 && got->delay.fd < 0) {
      unavailable_ = true;
      Say("going on without it: " + (got->delay.failure.empty() ? got->failure : got->delay.failure));
      return false;
    }
    if (got->block.fd >= 0 && got->delay.fd >= 0) {
      Say("taken: logind refuses shutdown and sleep (block), and delays a forced one (delay)");
    } else if (got->block.fd >= 0) {
      Say("taken: logind refuses shutdown and sleep (block); no delay: " + got->delay.failure);
    } else {
      Say("taken: logind delays shutdown and sleep, for at most its InhibitDelayMaxSec (delay); no block: " +
          got->block.failure);
    }
    if (!got->heard->matchFailure.empty() || !got->heard->matchAnswered) {
      Say("a forced shutdown is not heard: the subscription failed" +
          (got->heard->matchFailure.empty() ? std::string() : ": " + got->heard->matchFailure));
    }
    held_ = std::move(got);
    StartListening();
    return true;
  }

  void Release() override {
    std::lock_guard lock(mutex_);
    if (!held_) return;
    // The listening thread never takes the lock, and a shutdown it heard
    // may still be said while the window closes: wait for it to end.
    StopListening();
    // logind sees the descriptors' other ends close and drops the inhibitors.
    for (InhibitOutcome* outcome : {&held_->block, &held_->delay}) {
      if (outcome->fd >= 0) close(outcome->fd);
    }
    held_.reset();
    Say("given back");
  }

 private:
  void Say(const std::string& what) {
    if (debugLine_) debugLine_(kLinePrefix + what);
  }

  // A thread that drives the connection until StopListening, to hear
  // PrepareForShutdown.
  void StartListening() {
    if (!onShutdown_ || !held_->heard->matchAnswered || !held_->heard->matchFailure.empty()) return;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      wake_[0] = wake_[1] = -1;
      Say("a forced shutdown is not heard: no pipe: " + ErrnoText(-errno));
      return;
    }
    sd_bus* bus = held_->bus.get();
    Heard* heard = held_->heard.get();
    const int wake = wake_[0];
    listener_ = std::thread([this, bus, heard, wake] { Listen(bus, heard, wake); });
  }

  void StopListening() {
    if (!listener_.joinable()) return;
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    listener_.join();
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
  }

  void Listen(sd_bus* bus, Heard* heard, int wake) {
    bool told = false;
    for (;;) {
      const int r = sd_bus_process(bus, nullptr);
      if (heard->shutdown && !told) {
        told = true;
        onShutdown_();
      }
      if (r < 0) return;  // the connection is gone; the descriptors still hold
      if (r > 0) continue;
      const int busFd = sd_bus_get_fd(bus);
      const int events = sd_bus_get_events(bus);
      if (busFd < 0 || events < 0) return;
      pollfd fds[2] = {{busFd, static_cast<short>(events), 0}, {wake, POLLIN, 0}};
      std::uint64_t until = 0;
      int timeoutMs = -1;
      if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
        timeoutMs = until <= nowUs ? 0 : static_cast<int>(std::min<std::uint64_t>((until - nowUs + 999) / 1000, 60000));
      }
      if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return;
      if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return;
    }
  }

  InhibitorDebugLine debugLine_;
  ShutdownHeard onShutdown_;
  std::mutex mutex_;
  std::unique_ptr<Inhibitors> held_;  // while taken
  bool unavailable_ = false;
  std::thread listener_;
  int wake_[2] = {-1, -1};
};

}  // namespace

std::unique_ptr<ShutdownInhibitor> MakeSystemShutdownInhibitor(InhibitorDebugLine debugLine,
                                                               ShutdownHeard onShutdown) {
  return std::make_unique<LogindShutdownInhibitor>(std::move(debugLine), std::move(onShutdown));
}

}  // namespace qj
