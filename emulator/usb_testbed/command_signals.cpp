/*
 * Sends signals to a target process when watched printers receive commands or give replies, at
 * once or after a delay. Watch installs observers on a printer; they lead to OnEvent, which counts
 * the matches and either sends through SendLocked or puts an entry in due_. The timer thread in
 * RunTimer sends the entries of due_ when their time comes, those from SendLater among them.
 * mutex_ guards the target, the watched printers and the queue, which the observers and the timer
 * share.
 */
#include "emulator/usb_testbed/command_signals.h"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <utility>

namespace qjemu {

namespace {

// An unknown command gives kAny, which fits no trigger for a particular step: CommandMatches has
// already answered triggers that are themselves kAny.
Step StepOfCommand(Command command) {
  switch (command) {
    case Command::kWakeUp: return Step::kWakeUp;
    case Command::kStatusRequest: return Step::kStatusRequest;
    case Command::kVersionRequest: return Step::kVersionRequest;
    case Command::kEnterLoaderMode: return Step::kEnterLoaderMode;
    case Command::kResetLoaderMode: return Step::kResetLoaderMode;
    case Command::kPrepareImage: return Step::kPrepareImage;
    case Command::kStartImage: return Step::kStartImage;
    case Command::kUnknown: break;
  }
  return Step::kAny;
}

// The image kind a prepare or start command names by its letter; -2, which
// no trigger's kind is, for another letter.
int KindOfLetter(std::uint8_t letter) {
  // The position is the kind's number ('t' gives 1), so the order has to agree with the numbering
  // in Trigger::kind.
  static constexpr std::array<std::uint8_t, 4> kLetters = {'p', 't', 'c', 'f'};
  const auto* at = std::find(kLetters.begin(), kLetters.end(), letter);
  return at == kLetters.end() ? -2 : static_cast<int>(at - kLetters.begin());
}

}  // namespace

// Takes names without "SIG" and gives 0 for one it does not know.
int SignalNumber(const std::string& name) {
  static const std::array<std::pair<const char*, int>, 25> kNumbers = {{
      {"INT", SIGINT},       {"TERM", SIGTERM},   {"HUP", SIGHUP},       {"QUIT", SIGQUIT},   {"KILL", SIGKILL},
      {"TSTP", SIGTSTP},     {"STOP", SIGSTOP},   {"CONT", SIGCONT},     {"USR1", SIGUSR1},   {"USR2", SIGUSR2},
      {"PIPE", SIGPIPE},     {"ALRM", SIGALRM},   {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},   {"POLL", SIGPOLL},
      {"PWR", SIGPWR},       {"STKFLT", SIGSTKFLT}, {"XCPU", SIGXCPU},   {"XFSZ", SIGXFSZ},   {"SYS", SIGSYS},
      {"TRAP", SIGTRAP},     {"ABRT", SIGABRT},   {"TTIN", SIGTTIN},     {"TTOU", SIGTTOU},   {"WINCH", SIGWINCH},
  }};
  for (const auto& [known, number] : kNumbers) {
    if (name == known) return number;
  }
  // RTMIN, RTMIN+1, ... up to the last real-time signal.
  if (name == "RTMIN") return SIGRTMIN;
  // One or two digits without a leading zero, which also keeps stoi within range. With SIGRTMIN 34
  // and SIGRTMAX 64, RTMIN+30 gives 64 and RTMIN+31 gives 0.
  if (name.rfind("RTMIN+", 0) == 0 && name.size() > 6 && name.size() <= 8 &&
      name.find_first_not_of("0123456789", 6) == std::string::npos && name[6] != '0') {
    const int number = SIGRTMIN + std::stoi(name.substr(6));
    if (number <= SIGRTMAX) return number;
  }
  return 0;
}

bool CommandMatches(const Trigger& when, const ReceivedCommand& command) {
  if (when.step == Step::kAny) return true;
  if (when.step != StepOfCommand(command.command)) return false;
  // Only these two steps look at the kind and at the letter in frame[3]; for other steps a
  // trigger's kind has no effect.
  const bool image = when.step == Step::kPrepareImage || when.step == Step::kStartImage;
  return !image || when.kind == kAnyKind || when.kind == KindOfLetter(command.frame[3]);
}

// The thread uses the mutex, the condition and the queue at once, so timer_ must be declared after
// them in the class.
CommandSignals::CommandSignals() : timer_([this] { RunTimer(); }) {}

// Entries still waiting in due_ are dropped unsent. The observers hold this object's address and
// are taken off here, so the watched printers must still exist.
CommandSignals::~CommandSignals() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  timer_.join();
  for (Watched& w : watched_) {
    w.printer->SetCommandObserver(nullptr);
    w.printer->SetReplyObserver(nullptr);
  }
}

void CommandSignals::Watch(PrinterModel& printer, const std::vector<CommandSignal>& signals) {
  if (signals.empty()) return;
  std::size_t index = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    index = watched_.size();
    watched_.push_back(Watched{&printer, signals, std::vector<std::uint32_t>(signals.size(), 0), {}});
  }
  // The observers keep the index and not a pointer, because a later Watch can move the elements of
  // watched_.
  printer.SetCommandObserver([this, index](const ReceivedCommand& command) { OnCommand(index, command); });
  printer.SetReplyObserver([this, index](Step request) { OnReply(index, request); });
}

void CommandSignals::SetTarget(int pid) {
  std::lock_guard<std::mutex> hold(mutex_);
  target_ = pid;
}

void CommandSignals::SendLater(int signal, std::uint32_t ms) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // kNoPrinter keeps this signal out of every printer's list of sent signals.
    due_.push_back(Due{std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), signal, kNoPrinter, {}});
  }
  changed_.notify_all();
}

std::vector<std::string> CommandSignals::Sent(const PrinterModel& printer) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const Watched& w : watched_) {
    if (w.printer == &printer) return w.sent;
  }
  return {};
}

void CommandSignals::OnCommand(std::size_t index, const ReceivedCommand& command) {
  OnEvent(index, [&](const CommandSignal& s) { return !s.atReply && CommandMatches(s.when, command); });
}

void CommandSignals::OnReply(std::size_t index, Step request) {
  OnEvent(index, [&](const CommandSignal& s) { return s.atReply && s.when.step == request; });
}

void CommandSignals::OnEvent(std::size_t index, const std::function<bool(const CommandSignal&)>& matches) {
  bool scheduled = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    Watched& w = watched_[index];
    for (std::size_t i = 0; i < w.signals.size(); ++i) {
      const CommandSignal& s = w.signals[i];
      // Counted up to the match that sends, so that each setting sends once.
      if (w.seen[i] > s.when.skip || !matches(s)) continue;
      // With skip 2, the first two matches raise the count to 1 and 2 and pass; the third makes it
      // 3 and sends, and from then on 3 > 2 rules the setting out.
      if (++w.seen[i] <= s.when.skip) continue;
      // Without a delay the signal goes out on the observer's own thread, before the observer
      // returns.
      if (s.delayMs == 0) {
        SendLocked(SignalNumber(s.name), index, s.name);
      } else {
        due_.push_back(Due{std::chrono::steady_clock::now() + std::chrono::milliseconds(s.delayMs),
                           SignalNumber(s.name), index, s.name});
        scheduled = true;
      }
    }
  }
  // The timer may be sleeping without a deadline, or until a later one than the new entry's.
  if (scheduled) changed_.notify_all();
}

// The caller holds mutex_. A failed send is noted as well, for example as "INT (failed)".
void CommandSignals::SendLocked(int signal, std::size_t printer, const std::string& name) {
  // Without a target (before the command runs, once it has been waited
  // for) nothing is sent: the id may belong to another process by now.
  const bool sent = target_ > 0 && kill(target_, signal) == 0;
  if (printer != kNoPrinter) watched_[printer].sent.push_back(sent ? name : name + " (failed)");
}

void CommandSignals::RunTimer() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (!ending_) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = due_.begin(); it != due_.end();) {
      if (it->when > now) {
        ++it;
        continue;
      }
      SendLocked(it->signal, it->printer, it->name);
      it = due_.erase(it);
    }
    if (due_.empty()) {
      changed_.wait(hold);
    } else {
      // Copies the time out of the queue: the wait releases the mutex, and a new entry could then
      // move the elements. Any wake-up leads back to a full look through due_, so an early one
      // does no harm.
      const auto next = std::min_element(due_.begin(), due_.end(), [](const Due& a, const Due& b) {
                          return a.when < b.when;
                        })->when;
      changed_.wait_until(hold, next);
    }
  }
}

}  // namespace qjemu
