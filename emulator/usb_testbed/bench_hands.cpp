/*
 * Plugs and unplugs the watched printers on a timetable kept in real time. Watch fills hands_,
 * Start notes the zero time and launches Run, and Run calls Round about every 10 ms until Stop
 * clears running_ and joins the thread. Watch changes hands_ without taking the lock, so it has to
 * be called before Start.
 */
#include "emulator/usb_testbed/bench_hands.h"

#include <algorithm>

namespace qjemu {
namespace {

// How often the hands look at the clock and at the printers' commands.
constexpr std::chrono::milliseconds kLook{10};

std::size_t ResetsOf(const PrinterModel& printer) {
  const std::vector<ReceivedCommand> commands = printer.Commands();
  return static_cast<std::size_t>(std::count_if(commands.begin(), commands.end(), [](const ReceivedCommand& c) {
    return c.Describe() == "reset loader mode";
  }));
}

}  // namespace

BenchHands::~BenchHands() { Stop(); }

void BenchHands::Watch(PrinterModel& printer, std::vector<std::uint32_t> joinMs,
                       std::optional<std::uint32_t> leaveAfterMs, std::optional<std::uint32_t> rejoinAfterMs) {
  if (joinMs.empty() && !leaveAfterMs) return;
  if (!joinMs.empty()) printer.Unplug();
  // The values follow Hand's member order; inserting a member there shifts them.
  Hand hand{&printer, std::move(joinMs), leaveAfterMs, 0, 0, std::nullopt, rejoinAfterMs, std::nullopt};
  hands_.push_back(std::move(hand));
}

void BenchHands::Start() {
  if (hands_.empty() || thread_.joinable()) return;
  running_ = true;
  start_ = std::chrono::steady_clock::now();
  thread_ = std::thread([this] { Run(); });
}

void BenchHands::Stop() {
  {
    // Cleared under the lock, so that the change cannot fall between Run's look at running_ and
    // its going to sleep.
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BenchHands::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  while (running_) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    Round(static_cast<std::uint32_t>(elapsed.count()));
    wake_.wait_for(hold, kLook, [this] { return !running_; });
  }
}

void BenchHands::Round(std::uint32_t elapsedMs) {
  for (Hand& hand : hands_) {
    // A join time that comes while the printer is on the bus passes.
    while (hand.nextJoin < hand.joinMs.size() && elapsedMs >= hand.joinMs[hand.nextJoin]) {
      hand.printer->Plug();
      ++hand.nextJoin;
    }
    if (!hand.leaveAfterMs) continue;
    const std::size_t resets = ResetsOf(*hand.printer);
    // With leaveAfterMs 500 and rejoinAfterMs 2000, a reset noticed at 12000 sets leaveAt to
    // 12500; pulled then, the printer is back at 14500. Another reset before it is pulled starts
    // the wait again.
    if (resets > hand.resetsSeen) {
      hand.resetsSeen = resets;
      hand.leaveAt = elapsedMs + *hand.leaveAfterMs;
    }
    if (hand.leaveAt && elapsedMs >= *hand.leaveAt) {
      hand.printer->Unplug();
      hand.leaveAt.reset();
      if (hand.rejoinAfterMs) hand.rejoinAt = elapsedMs + *hand.rejoinAfterMs;
    }
    if (hand.rejoinAt && elapsedMs >= *hand.rejoinAt) {
      hand.printer->Plug();
      hand.rejoinAt.reset();
    }
  }
}

}  // namespace qjemu
