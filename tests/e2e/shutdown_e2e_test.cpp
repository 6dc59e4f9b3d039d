// A shutdown forced past the tool's block inhibitor, through the real stack:
// a system bus of the case's own with python3-dbusmock's logind, which
// announces the shutdown (PrepareForShutdown(true)) while the first of two
// printers is inside its window. The tool takes it for a request to stop,
// as SIGTERM: that printer finishes, the other is not started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shutdown_inhibitor.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/expected_log.h"
#include "tests/e2e/mock_logind_fixture.h"
#include "tests/support/linux/private_system_bus.h"
#include "tests/support/system.h"

namespace qj::test {
namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;

using ShutdownEndToEndTest = WithMockLogind<EndToEndFixture>;

TEST_F(ShutdownEndToEndTest, AShutdownAnnouncedInsideAWindowIsARequestToStop) {
  const pid_t emulator = StartUnderEmulator({"--printer", "--printer"});
  ASSERT_GT(emulator, 0);
  // The first printer's window is open once the tool holds both inhibitors:
  // then logind announces the shutdown.
  const ListedInhibitor block{"shutdown:sleep", "dlqj417", kShutdownInhibitorWhy, "block"};
  const ListedInhibitor delay{"shutdown:sleep", "dlqj417", kShutdownInhibitorWhy, "delay"};
  std::optional<std::vector<ListedInhibitor>> held;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    held = bus_->Inhibitors();
    if (held && held->size() == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_THAT(held, testing::Optional(testing::UnorderedElementsAre(block, delay))) << "no window opened";
  ASSERT_TRUE(bus_->EmitPrepareForShutdown(true));
  EXPECT_EQ(FinishUnderEmulator(emulator), 128 + SIGTERM);

  const std::string output = Output();
  EXPECT_THAT(output, HasSubstr("dlqj417: the system announces a shutdown: stopping as for SIGTERM\n"));
  EXPECT_THAT(output, HasSubstr("dlqj417: SIGTERM: finishing #1 QJ417-000"));
  const std::vector<std::string> lines = LogLines();
  const std::vector<std::string> order = ListedSerials(lines);
  ASSERT_EQ(order.size(), 2u) << testing::PrintToString(lines);
  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Discovered(order)
                       .Updated(order[0], kFresh)
                       .Interrupted("2")
                       .End();
  EXPECT_THAT(lines, ElementsAreArray(log.lines));
  const std::string first = state_["printer1.serial"] == order[0] ? "printer1" : "printer2";
  const std::string second = first == "printer1" ? "printer2" : "printer1";
  ExpectUpdated(first);
  EXPECT_EQ(state_[second + ".mode"], "normal");
  EXPECT_EQ(state_[second + ".images"], "none");
  EXPECT_EQ(state_[second + ".enumerations"], "1") << "the second printer was never switched into loader mode";
  EXPECT_THAT(bus_->WaitForInhibitors(0), testing::Optional(IsEmpty())) << "given back after the window";
}

}  // namespace
}  // namespace qj::test
