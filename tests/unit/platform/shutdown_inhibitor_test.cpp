// The shutdown inhibitor against a system bus of the test's own: a
// dbus-daemon and python3-dbusmock's logind template. No case reaches the
// machine's own system bus.
#include "platform/shutdown_inhibitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/support/linux/private_system_bus.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

namespace qj {
namespace {

using test::ListedInhibitor;
using test::PrivateSystemBus;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testing::UnorderedElementsAre;

constexpr const char* kTaken =
    "dlqj417: shutdown inhibitor: taken: logind refuses shutdown and sleep (block), and delays a forced one (delay)";
constexpr const char* kGivenBack = "dlqj417: shutdown inhibitor: given back";
constexpr const char* kGoingOnWithout = "dlqj417: shutdown inhibitor: going on without it: ";

// A block inhibitor, which shutdown and sleep respect while it is held, and
// a delay inhibitor, which holds back even a forced one for a while and lets
// it be heard.
const ListedInhibitor kOursBlock{"shutdown:sleep", "dlqj417", kShutdownInhibitorWhy, "block"};
const ListedInhibitor kOursDelay{"shutdown:sleep", "dlqj417", kShutdownInhibitorWhy, "delay"};

// A Unix socket that takes connections into its backlog and never answers.
class UnservedSocket {
 public:
  explicit UnservedSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    listening_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                 listen(fd_, 8) == 0;
  }
  ~UnservedSocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool listening() const { return listening_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

class ShutdownInhibitorTest : public testing::Test {
 protected:
  void TearDown() override { test::UnsetEnv("DBUS_SYSTEM_BUS_ADDRESS"); }

  // Skips the case when the machine lacks the bus's programs.
  void StartBus(bool withLogind) {
    const std::string missing = PrivateSystemBus::MissingTools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    bus_ = PrivateSystemBus::Start();
    ASSERT_NE(bus_, nullptr) << "dbus-daemon did not start";
    if (withLogind) {
      ASSERT_TRUE(bus_->StartMockLogind()) << bus_->Output();
    }
    test::SetEnv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
  }

  std::unique_ptr<ShutdownInhibitor> MakeInhibitor() {
    return MakeSystemShutdownInhibitor(
        [this](const std::string& line) {
          std::lock_guard lock(linesMutex_);
          lines_.push_back(line);
        },
        [this] {
          std::lock_guard lock(linesMutex_);
          ++shutdownsHeard_;
        });
  }

  int ShutdownsHeard() {
    std::lock_guard lock(linesMutex_);
    return shutdownsHeard_;
  }
  // Waits up to 10 s for count shutdowns to have been heard.
  int WaitForShutdownsHeard(int count) {
    for (int i = 0; i < 1000 && ShutdownsHeard() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ShutdownsHeard();
  }

  std::vector<std::string> Lines() {
    std::lock_guard lock(linesMutex_);
    return lines_;
  }

  std::unique_ptr<PrivateSystemBus> bus_;
  test::TempDir dir_;

 private:
  std::mutex linesMutex_;
  std::vector<std::string> lines_;
  int shutdownsHeard_ = 0;
};

TEST_F(ShutdownInhibitorTest, HoldsABlockAndADelayInhibitorForShutdownAndSleepUntilGivenBack) {
  ASSERT_NO_FATAL_FAILURE(StartBus(true));
  if (IsSkipped()) return;
  auto inhibitor = MakeInhibitor();
  const std::size_t handlesBefore = test::OpenHandleCount();

  ASSERT_TRUE(inhibitor->Take(kShutdownInhibitorWhy));
  EXPECT_THAT(bus_->Inhibitors(), testing::Optional(UnorderedElementsAre(kOursBlock, kOursDelay)));
  // The calls as logind received them: what, who, why and mode.
  const std::string calls = bus_->MockLog();
  EXPECT_THAT(calls, HasSubstr(" Inhibit \"shutdown:sleep\" \"dlqj417\" \"" + std::string(kShutdownInhibitorWhy) +
                               "\" \"block\""));
  EXPECT_THAT(calls, HasSubstr(" Inhibit \"shutdown:sleep\" \"dlqj417\" \"" + std::string(kShutdownInhibitorWhy) +
                               "\" \"delay\""));

  inhibitor->Release();
  // The mock drops each inhibitor when it sees its descriptor's other end close.
  EXPECT_THAT(bus_->WaitForInhibitors(0), testing::Optional(IsEmpty()));
  EXPECT_EQ(test::OpenHandleCount(), handlesBefore) << "the connection, a descriptor or the listener's pipe was left open";
  EXPECT_THAT(Lines(), ElementsAre(kTaken, kGivenBack));
  EXPECT_EQ(ShutdownsHeard(), 0);
}

// A shutdown forced past the block inhibitor: logind announces it with
// PrepareForShutdown(true) while the delay inhibitor holds it back. That is
// heard once while the inhibitors are held, and not at all once they are
// given back; the end of a shutdown (false) is no request.
TEST_F(ShutdownInhibitorTest, AShutdownAnnouncedWhileHeldIsHeardOnce) {
  ASSERT_NO_FATAL_FAILURE(StartBus(true));
  if (IsSkipped()) return;
  auto inhibitor = MakeInhibitor();
  const std::size_t handlesBefore = test::OpenHandleCount();
  ASSERT_TRUE(inhibitor->Take(kShutdownInhibitorWhy));

  ASSERT_TRUE(bus_->EmitPrepareForShutdown(false));
  ASSERT_TRUE(bus_->EmitPrepareForShutdown(true));
  EXPECT_EQ(WaitForShutdownsHeard(1), 1);
  ASSERT_TRUE(bus_->EmitPrepareForShutdown(true));
  // Both inhibitors stay held until the window closes.
  EXPECT_THAT(bus_->Inhibitors(), testing::Optional(UnorderedElementsAre(kOursBlock, kOursDelay)));
  EXPECT_EQ(ShutdownsHeard(), 1) << "heard more than once for one Take";

  inhibitor->Release();
  EXPECT_THAT(bus_->WaitForInhibitors(0), testing::Optional(IsEmpty()));
  ASSERT_TRUE(bus_->EmitPrepareForShutdown(true));
  // Heard anew with the next Take.
  ASSERT_TRUE(inhibitor->Take(kShutdownInhibitorWhy));
  ASSERT_TRUE(bus_->EmitPrepareForShutdown(true));
  EXPECT_EQ(WaitForShutdownsHeard(2), 2);
  inhibitor->Release();
  EXPECT_EQ(ShutdownsHeard(), 2) << "heard although given back";
  EXPECT_EQ(test::OpenHandleCount(), handlesBefore);
}

// logind grants the delay inhibitor but refuses the block one (as its
// policy may for a user outside the active session): the delay one is held.
TEST_F(ShutdownInhibitorTest, ADelayInhibitorAloneIsHeldWhenBlockingIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartBus(true));
  if (IsSkipped()) return;
  ASSERT_TRUE(bus_->RefuseBlockInhibitors());
  auto inhibitor = MakeInhibitor();
  ASSERT_TRUE(inhibitor->Take(kShutdownInhibitorWhy));
  EXPECT_THAT(bus_->Inhibitors(), testing::Optional(ElementsAre(kOursDelay)));
  ASSERT_TRUE(bus_->EmitPrepareForShutdown(true));
  EXPECT_EQ(WaitForShutdownsHeard(1), 1);
  inhibitor->Release();
  EXPECT_THAT(bus_->WaitForInhibitors(0), testing::Optional(IsEmpty()));
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_THAT(Lines()[0], StartsWith("dlqj417: shutdown inhibitor: taken: logind delays shutdown and sleep, for at "
                                     "most its InhibitDelayMaxSec (delay); no block: logind did not grant it: "));
}

TEST_F(ShutdownInhibitorTest, IsHeldOnceHoweverOftenTakenAndTakenAnewAfterRelease) {
  ASSERT_NO_FATAL_FAILURE(StartBus(true));
  if (IsSkipped()) return;
  auto inhibitor = MakeInhibitor();

  ASSERT_TRUE(inhibitor->Take("first"));
  ASSERT_TRUE(inhibitor->Take("second"));
  EXPECT_THAT(bus_->Inhibitors(), testing::Optional(testing::Each(testing::Field(&ListedInhibitor::why, "first"))));
  EXPECT_THAT(bus_->Inhibitors(), testing::Optional(testing::SizeIs(2)));

  inhibitor->Release();
  inhibitor->Release();
  EXPECT_THAT(bus_->WaitForInhibitors(0), testing::Optional(IsEmpty()));

  ASSERT_TRUE(inhibitor->Take("third"));
  EXPECT_THAT(bus_->Inhibitors(), testing::Optional(testing::Each(testing::Field(&ListedInhibitor::why, "third"))));
  EXPECT_THAT(bus_->Inhibitors(), testing::Optional(testing::SizeIs(2)));
  EXPECT_THAT(Lines(), ElementsAre(kTaken, kGivenBack, kTaken));
}

// D-Bus takes only UTF-8; a reason made with a printer's bytes must not cost
// the inhibitor.
TEST_F(ShutdownInhibitorTest, AReasonThatIsNotTextIsSentAsPrintableAscii) {
  ASSERT_NO_FATAL_FAILURE(StartBus(true));
  if (IsSkipped()) return;
  auto inhibitor = MakeInhibitor();
  ASSERT_TRUE(inhibitor->Take("Updating QJ417-\xff\x01\xe3\x81\x82 firmware"));
  EXPECT_THAT(bus_->Inhibitors(),
              testing::Optional(testing::Each(testing::Field(&ListedInhibitor::why, "Updating QJ417-????? firmware"))));
}

TEST_F(ShutdownInhibitorTest, IsGivenBackWhenDestroyed) {
  ASSERT_NO_FATAL_FAILURE(StartBus(true));
  if (IsSkipped()) return;
  auto inhibitor = MakeInhibitor();
  ASSERT_TRUE(inhibitor->Take(kShutdownInhibitorWhy));
  ASSERT_THAT(bus_->Inhibitors(), testing::Optional(UnorderedElementsAre(kOursBlock, kOursDelay)));
  inhibitor.reset();
  EXPECT_THAT(bus_->WaitForInhibitors(0), testing::Optional(IsEmpty()));
}

// Printers enter and leave their critical windows on their own threads.
TEST_F(ShutdownInhibitorTest, TakenAndGivenBackFromSeveralThreadsLeavesNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(StartBus(true));
  if (IsSkipped()) return;
  auto inhibitor = MakeInhibitor();
  const std::size_t handlesBefore = test::OpenHandleCount();
  std::vector<std::thread> threads;
  std::mutex failedMutex;
  int failedTakes = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (!inhibitor->Take(kShutdownInhibitorWhy)) {
          std::lock_guard lock(failedMutex);
          ++failedTakes;
        }
        inhibitor->Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failedTakes, 0);
  EXPECT_THAT(bus_->WaitForInhibitors(0), testing::Optional(IsEmpty()));
  EXPECT_EQ(test::OpenHandleCount(), handlesBefore);
  const auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  // Taken and given back in turn, never twice in a row.
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], i % 2 == 0 ? kTaken : kGivenBack) << i;
  EXPECT_EQ(lines.back(), kGivenBack);
}

// Without an inhibitor the run goes on: Take says why once, within its bound,
// and does not ask again.
struct Unavailable {
  const char* name;
  enum Setup { kNoBus, kNoLogind, kUnservedSocket, kLogindNeverAnswers } setup;
  const char* reason;
};

void PrintTo(const Unavailable& c, std::ostream* os) { *os << c.name; }

class ShutdownInhibitorUnavailableTest : public ShutdownInhibitorTest,
                                         public testing::WithParamInterface<Unavailable> {};

TEST_P(ShutdownInhibitorUnavailableTest, TakeFailsWithinItsBoundAndSaysWhyOnce) {
  const Unavailable& c = GetParam();
  std::unique_ptr<UnservedSocket> unserved;
  switch (c.setup) {
    case Unavailable::kNoBus:
      test::SetEnv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "absent"));
      break;
    case Unavailable::kNoLogind:
      ASSERT_NO_FATAL_FAILURE(StartBus(false));
      break;
    case Unavailable::kUnservedSocket:
      unserved = std::make_unique<UnservedSocket>(dir_ / "socket");
      ASSERT_TRUE(unserved->listening());
      test::SetEnv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "socket"));
      break;
    case Unavailable::kLogindNeverAnswers:
      ASSERT_NO_FATAL_FAILURE(StartBus(true));
      if (!IsSkipped()) {
        ASSERT_TRUE(bus_->MakeInhibitHang());
      }
      break;
  }
  if (IsSkipped()) return;
  auto inhibitor = MakeInhibitor();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(inhibitor->Take(kShutdownInhibitorWhy));
  // Not a tolerance on the bound: left to sd-bus, a bus that never answers
  // holds the call for 90 s (its authentication timeout) and a logind that
  // never answers for 25 s (its call timeout).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_THAT(Lines(), ElementsAre(StartsWith(kGoingOnWithout)));
  EXPECT_THAT(Lines()[0], HasSubstr(c.reason));

  EXPECT_FALSE(inhibitor->Take(kShutdownInhibitorWhy));
  inhibitor->Release();
  EXPECT_EQ(Lines().size(), 1u) << "said more than once";
  if (c.setup == Unavailable::kLogindNeverAnswers) {
    EXPECT_THAT(bus_->MockLog(), HasSubstr(" Inhibit \"shutdown:sleep\" \"dlqj417\"")) << "the call never reached logind";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShutdownInhibitorUnavailableTest,
    testing::Values(
        Unavailable{"NoSystemBus", Unavailable::kNoBus, "no system bus: No such file or directory"},
        Unavailable{"NoLogindOnTheBus", Unavailable::kNoLogind,
                    "logind did not grant it: org.freedesktop.DBus.Error.ServiceUnknown"},
        Unavailable{"BusThatNeverAnswers", Unavailable::kUnservedSocket,
                    "the system bus did not answer within 1000 ms"},
        Unavailable{"LogindThatNeverAnswers", Unavailable::kLogindNeverAnswers,
                    "the system bus did not answer within 1000 ms"}),
    [](const testing::TestParamInfo<Unavailable>& info) { return std::string(info.param.name); });

// One failure is enough for the whole run: a logind that turns up later is
// not asked, so a bus that hangs costs its bound once, not once per printer.
TEST_F(ShutdownInhibitorTest, DoesNotAskAgainAfterAFailure) {
  ASSERT_NO_FATAL_FAILURE(StartBus(false));
  if (IsSkipped()) return;
  auto inhibitor = MakeInhibitor();
  ASSERT_FALSE(inhibitor->Take(kShutdownInhibitorWhy));

  ASSERT_TRUE(bus_->StartMockLogind()) << bus_->Output();
  EXPECT_FALSE(inhibitor->Take(kShutdownInhibitorWhy));
  EXPECT_THAT(bus_->Inhibitors(), testing::Optional(IsEmpty()));
  EXPECT_THAT(bus_->MockLog(), testing::Not(HasSubstr(" Inhibit ")));
}

}  // namespace
}  // namespace qj
