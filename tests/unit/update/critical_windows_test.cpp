#include "update/critical_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace qj {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Printer 1 entering gives true, 3 entering and 1 leaving give nothing, 3 leaving gives false; the
// scoped window adds the last true and false.
TEST(CriticalWindows, TheWatchersHearOfTheFirstOpeningAndTheLastClosingOnly) {
  CriticalWindows windows;
  std::vector<bool> heard;
  windows.AddWatcher([&](bool anyOpen) { heard.push_back(anyOpen); });

  windows.Enter(1, "A");
  windows.Enter(3, "C");
  EXPECT_THAT(windows.Open(), ElementsAre(CriticalWindows::Printer{1, "A"}, CriticalWindows::Printer{3, "C"}));
  windows.Leave(1);
  EXPECT_TRUE(windows.AnyOpen());
  windows.Leave(3);
  windows.Leave(3);  // a printer that is not inside changes nothing
  EXPECT_FALSE(windows.AnyOpen());
  {
    CriticalWindow window(windows, 2, "B");
    EXPECT_THAT(windows.Open(), ElementsAre(CriticalWindows::Printer{2, "B"}));
  }
  EXPECT_THAT(windows.Open(), IsEmpty());
  EXPECT_THAT(heard, ElementsAre(true, false, true, false));
}

// Printers side by side open and close their windows from their threads:
// the watchers hear alternating news, ending with the last close, however
// the threads interleave.
TEST(CriticalWindows, WatchersHearTheChangesInTheOrderTheyHappenedFromManyThreads) {
  CriticalWindows windows;
  // Protects the vector only. It puts no order on the calls, so the alternation checked below has
  // to come from CriticalWindows.
  std::mutex heardLock;
  std::vector<bool> heard;
  std::atomic<int> inside{0};
  windows.AddWatcher([&](bool anyOpen) {
    std::lock_guard<std::mutex> hold(heardLock);
    heard.push_back(anyOpen);
  });
  std::vector<std::thread> threads;
  for (int t = 1; t <= 8; ++t) {
    // t is copied because the loop changes it while the threads run; the rest is captured by
    // reference and outlives them through the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        CriticalWindow window(windows, t, "P");
        ++inside;
        --inside;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  ASSERT_FALSE(heard.empty());
  // Even positions must be true and odd ones false, so a final false also means that openings and
  // closings are equal in number.
  for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i], i % 2 == 0) << "news " << i;
  EXPECT_FALSE(heard.back());
  EXPECT_FALSE(windows.AnyOpen());
}

TEST(CriticalWindows, AWatcherThatThrowsStopsNeitherTheOthersNorTheWindow) {
  CriticalWindows windows;
  int told = 0;
  // Added first, so that stopping at its exception would leave the counting watcher untold.
  windows.AddWatcher([](bool) { throw std::runtime_error("the system's inhibitor failed"); });
  windows.AddWatcher([&](bool) { ++told; });
  EXPECT_NO_THROW(windows.Enter(1, "A"));
  EXPECT_NO_THROW(windows.Leave(1));
  EXPECT_EQ(told, 2);
}

// A request to stop and a printer about to open its window, on two threads
// at the same moment, many times over: either the request finds the window
// open (and says so), or the window does not open. Never is a request told
// that no printer is inside while the printer then enters its window.
TEST(CriticalWindows, ARequestEitherFindsTheWindowOpenOrKeepsItFromOpening) {
  int foundOpen = 0;
  int keptShut = 0;
  for (int round = 0; round < 2000; ++round) {
    CriticalWindows windows;
    StopRequests stop;
    std::atomic<bool> go{false};
    bool entered = false;
    std::thread printer([&] {
      while (!go) {
      }
      entered = windows.EnterUnlessStopped(1, "A", stop);
    });
    go = true;
    const std::vector<CriticalWindows::Printer> atRequest = windows.RequestStop(stop, 2);
    printer.join();
    ASSERT_EQ(entered, !atRequest.empty()) << "round " << round;
    (entered ? foundOpen : keptShut)++;
    EXPECT_EQ(stop.Reason(), 2);
    EXPECT_EQ(windows.AnyOpen(), entered);
  }
  // Both outcomes occur; which one is the threads' race.
  RecordProperty("found_open", foundOpen);
  RecordProperty("kept_shut", keptShut);
}

TEST(CriticalWindows, AfterARequestNoWindowOpensAndTheOpenOnesAreNamed) {
  CriticalWindows windows;
  StopRequests stop;
  std::vector<bool> heard;
  windows.AddWatcher([&](bool anyOpen) { heard.push_back(anyOpen); });
  ASSERT_TRUE(windows.EnterUnlessStopped(1, "A", stop));
  EXPECT_THAT(windows.RequestStop(stop, 15), ElementsAre(CriticalWindows::Printer{1, "A"}));
  EXPECT_TRUE(stop.Requested());
  EXPECT_FALSE(windows.EnterUnlessStopped(2, "B", stop));
  EXPECT_THAT(windows.Open(), ElementsAre(CriticalWindows::Printer{1, "A"}));
  windows.Leave(1);
  EXPECT_THAT(windows.RequestStop(stop, 2), IsEmpty());
  EXPECT_EQ(stop.Reason(), 15) << "the first request's reason stays";
  EXPECT_EQ(stop.Count(), 2u);
  EXPECT_THAT(heard, ElementsAre(true, false));
}

// The terminal's stop of the whole process runs only while no window is
// open, and no window opens until it is over (the process continued).
TEST(CriticalWindows, AnActionUnlessAnyIsOpenHoldsEveryWindowShutWhileItRuns) {
  CriticalWindows windows;
  std::atomic<bool> entered{false};
  std::atomic<bool> enteredDuringTheAction{true};
  std::thread printer;
  EXPECT_THAT(windows.RunUnlessAnyOpen([&] {
    printer = std::thread([&] {
      windows.Enter(1, "A");
      entered = true;
    });
    // However long the action takes, the window waits for its end.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    enteredDuringTheAction = entered.load();
  }),
              IsEmpty());
  printer.join();
  EXPECT_FALSE(enteredDuringTheAction);
  EXPECT_TRUE(entered);
  int ran = 0;
  EXPECT_THAT(windows.RunUnlessAnyOpen([&] { ++ran; }), ElementsAre(CriticalWindows::Printer{1, "A"}));
  EXPECT_EQ(ran, 0) << "not while a window is open";
}

}  // namespace
}  // namespace qj
