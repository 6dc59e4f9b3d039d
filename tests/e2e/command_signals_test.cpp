/*
 * Checks that commands written to a printer model send signals to a chosen process. Most cases
 * fork a real process as the target, register settings with Watch, name the target with SetTarget
 * and then write frames. The result is read from two sides: the signal that ended the process, and
 * the list that Sent keeps for the printer. The parameterized cases at the end test the matching
 * of a decoded command alone, with neither printer nor process.
 */
#include "emulator/usb_testbed/command_signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "tests/support/virtual_clock.h"

namespace qjemu {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using Bytes = std::array<std::uint8_t, 4>;
constexpr Bytes kWakeUp = {0x1B, 0x45, 0x57, 0x55};
constexpr Bytes kStatus = {0x1B, 0x56, 0x32, '0'};
// The last byte is the letter that selects the kind; in the match cases below, 't' goes with kind
// 1 and 'c' with kind 2.
Bytes Start(char letter) { return {0x1B, 0x66, 0x74, static_cast<std::uint8_t>(letter)}; }
Bytes Prepare(char letter) { return {0x1B, 0x66, 0x65, static_cast<std::uint8_t>(letter)}; }

// A process that waits for signals, with their default handling; killed and
// waited for at the end of the case.
class Target {
 public:
  // The child never leaves this constructor: it loops in pause() until a signal ends it, so it
  // runs none of the test's own code. A failed fork leaves -1 in pid_, which is why the cases
  // assert a pid above 0 first.
  Target() : pid_(fork()) {
    if (pid_ == 0) {
      for (;;) pause();
    }
  }
  ~Target() {
    // Once status_ is set the child has been reaped and its id may belong to another process, so
    // it must not be signalled. The test for a positive pid matters as well: kill with -1 would
    // address every process this user may signal.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  int pid() const { return pid_; }
  // The signal that ended it, waiting up to 5 s; 0 while it runs.
  int EndedBy() {
    // 500 tries 10 ms apart make the 5 s. A status already collected skips the loop, since a child
    // can be reaped only once.
    for (int i = 0; i < 500 && !status_; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    // A process that ended by an ordinary exit gives 0 too.
    return status_ && WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0;
  }
  // Looks once without waiting, so true means only that no signal has ended the process so far. An
  // end seen here is stored for EndedBy and the destructor.
  bool Running() {
    int status = 0;
    if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }

 private:
  pid_t pid_;
  std::optional<int> status_;
};

// skip is the number of matching commands let pass first: with 1, the second match sends.
CommandSignal Setting(const char* name, Step step, int kind = kAnyKind, std::uint32_t skip = 0,
                      std::uint32_t delayMs = 0) {
  CommandSignal s;
  s.name = name;
  s.when.step = step;
  s.when.kind = kind;
  s.when.skip = skip;
  s.delayMs = delayMs;
  return s;
}

class CommandSignalsTest : public testing::Test {
 protected:
  void Send(const Bytes& frame) { printer_.Write(printer_.Generation(), frame.data(), 4); }

  // Must stay declared before printer_, whose initializer takes it.
  qj::VirtualClock clock_;
  PrinterModel printer_{clock_};
};

// The wake-up does not match, the first status request uses up the skip of 1, the second sends
// TERM, and the third must add nothing to the list.
TEST_F(CommandSignalsTest, TheMatchAfterTheSkippedOnesSendsOnceToTheTarget) {
  Target target;
  ASSERT_GT(target.pid(), 0);
  CommandSignals signals;
  signals.Watch(printer_, {Setting("TERM", Step::kStatusRequest, kAnyKind, 1)});
  signals.SetTarget(target.pid());

  Send(kWakeUp);
  Send(kStatus);
  EXPECT_TRUE(target.Running()) << "the first status request is skipped";
  EXPECT_THAT(signals.Sent(printer_), IsEmpty());
  Send(kStatus);
  EXPECT_EQ(target.EndedBy(), SIGTERM);
  Send(kStatus);
  EXPECT_THAT(signals.Sent(printer_), ElementsAre("TERM")) << "each setting sends once";
}

// A setting at the reply waits for the read of the reply, not for the
// request; a read that takes the rest of a reply is not a second one.
TEST_F(CommandSignalsTest, ASettingAtTheReplySendsWhenTheReplyIsRead) {
  Target target;
  ASSERT_GT(target.pid(), 0);
  CommandSignals signals;
  CommandSignal atReply = Setting("TERM", Step::kStatusRequest, kAnyKind, 1);
  atReply.atReply = true;
  signals.Watch(printer_, {atReply});
  signals.SetTarget(target.pid());
  std::array<std::uint8_t, 256> reply{};

  Send(kWakeUp);
  Send(kStatus);
  printer_.Read(printer_.Generation(), reply.data(), 256);  // the first reply: skipped
  Send(kStatus);
  EXPECT_TRUE(target.Running()) << "not at the request";
  EXPECT_THAT(signals.Sent(printer_), IsEmpty());
  // The second reply is read in two parts, 100 + 156 = 256 bytes. The signal is due at the first
  // part, and the second must not add another entry.
  printer_.Read(printer_.Generation(), reply.data(), 100);
  EXPECT_EQ(target.EndedBy(), SIGTERM);
  printer_.Read(printer_.Generation(), reply.data(), 156);
  EXPECT_THAT(signals.Sent(printer_), ElementsAre("TERM"));
}

// SetTarget is not called, so the first wake-up is recorded as failed. The second adds no entry: a
// failed attempt uses up the setting as a successful one does.
TEST_F(CommandSignalsTest, WithoutATargetNothingIsSentAndTheSettingIsSpent) {
  CommandSignals signals;
  signals.Watch(printer_, {Setting("INT", Step::kWakeUp)});
  Send(kWakeUp);
  Send(kWakeUp);
  EXPECT_THAT(signals.Sent(printer_), ElementsAre("INT (failed)"));
}

TEST_F(CommandSignalsTest, ADelayedSignalComesLaterFromItsOwnThread) {
  Target target;
  ASSERT_GT(target.pid(), 0);
  CommandSignals signals;
  signals.Watch(printer_, {Setting("USR1", Step::kStartImage, 1, 0, 300)});
  signals.SetTarget(target.pid());

  // The letter 'p' is not of kind 1 and starts nothing; 't' matches and starts the 300 ms delay.
  // The case does not move clock_ itself, and EndedBy waits in real time, up to 5 s, for the
  // signal.
  Send(Start('p'));
  Send(Start('t'));
  EXPECT_THAT(signals.Sent(printer_), IsEmpty()) << "not at once";
  EXPECT_EQ(target.EndedBy(), SIGUSR1);
  EXPECT_THAT(signals.Sent(printer_), ElementsAre("USR1"));
}

// No setting is watched here: the signal goes to the target without any command, and EndedBy
// allows for its arriving a little later even with a delay of 0.
TEST_F(CommandSignalsTest, SendLaterSignalsTheTargetWhateverThePrinters) {
  Target target;
  ASSERT_GT(target.pid(), 0);
  CommandSignals signals;
  signals.SetTarget(target.pid());
  signals.SendLater(SIGUSR2, 0);
  EXPECT_EQ(target.EndedBy(), SIGUSR2);
}

struct MatchCase {
  const char* name;
  Step step;
  int kind;
  Bytes frame;
  bool matches;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MatchCase; failures then show the case's name.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class CommandMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(CommandMatchTest, StepAndKindDecide) {
  Trigger when;
  when.step = GetParam().step;
  when.kind = GetParam().kind;
  ReceivedCommand command;
  command.frame = GetParam().frame;
  command.command = DecodeCommand(command.frame);
  EXPECT_EQ(CommandMatches(when, command), GetParam().matches);
}

// The names become test names, so they must be unique and hold only letters and digits. The last
// case guards against a letter without a kind being taken for kind 0.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandMatchTest,
    testing::Values(MatchCase{"AnyTakesEveryCommand", Step::kAny, kAnyKind, {0x1B, 0x00, 0x00, 0x00}, true},
                    MatchCase{"StepOfTheCommand", Step::kStatusRequest, kAnyKind, kStatus, true},
                    MatchCase{"OtherStep", Step::kWakeUp, kAnyKind, kStatus, false},
                    MatchCase{"ImageOfTheKind", Step::kStartImage, 1, Start('t'), true},
                    MatchCase{"ImageOfAnotherKind", Step::kStartImage, 1, Start('p'), false},
                    MatchCase{"ImageOfAnyKind", Step::kPrepareImage, kAnyKind, Prepare('f'), true},
                    MatchCase{"KindTwoIsLetterC", Step::kPrepareImage, 2, Prepare('c'), true},
                    MatchCase{"PrepareIsNoStart", Step::kStartImage, 3, Prepare('f'), false},
                    MatchCase{"ALetterOfNoKind", Step::kStartImage, 0, Start('x'), false}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

// Every name the setting takes is a signal of its own.
TEST(SignalNumber, EveryNameTheSettingTakesHasItsOwnSignal) {
  std::set<int> numbers;
  for (const std::string& name : CommandSignalNames()) {
    const int number = SignalNumber(name);
    EXPECT_GT(number, 0) << name;
    numbers.insert(number);
  }
  // The set drops duplicates, so equal sizes prove that no two names share a number.
  EXPECT_EQ(numbers.size(), CommandSignalNames().size());
  EXPECT_EQ(SignalNumber("TSTP"), SIGTSTP);
  // An unknown name gives 0, which is why the loop demands more than 0.
  EXPECT_EQ(SignalNumber("BREAK"), 0);
}

}  // namespace
}  // namespace qjemu
