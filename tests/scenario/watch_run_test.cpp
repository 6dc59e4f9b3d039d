// The bench mode (--watch), whole runs in virtual time: printers join the
// emulated bus and leave it at given times, as a technician's hands do; the
// run updates each appearance once, side by side, and ends at a request to
// stop, which lets every printer inside its critical window finish.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/stop_requests.h"
#include "tests/support/report_schema.h"
#include "tests/scenario/scenario_support.h"
#include "tests/support/message_texts.h"
#include "tests/support/threaded_virtual_clock.h"
#include "update/watch_run.h"

namespace qj {
namespace {
// The test files of this executable are compiled together: these names stay
// in a namespace of their own.
namespace watch_run {

using testing::ElementsAre;
using testing::ElementsAreArray;
using namespace test;

constexpr std::uint32_t kStart = 1000;
constexpr int kSigInt = 2;

// What the run told its observer, with the clock's time of each call.
class AppearanceObserver final : public RunObserver {
 public:
  explicit AppearanceObserver(Clock& clock) : clock_(clock) {}

  void PrinterAppeared(int printer, const std::string& socket) override {
    std::lock_guard<std::mutex> hold(lock_);
    counted.push_back(Counted{printer, socket, clock_.TickCount() - kStart});
  }
  void PrinterLeft(int printer) override {
    std::lock_guard<std::mutex> hold(lock_);
    left.push_back({printer, clock_.TickCount() - kStart});
  }
  void PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase) override {
    std::lock_guard<std::mutex> hold(lock_);
    ended.push_back(printer);
    outcomes[printer] = outcome;
  }

  struct Counted {
    int number;
    std::string socket;
    std::uint32_t at;  // since the run's start
  };
  std::vector<Counted> counted;
  std::vector<int> ended;
  std::map<int, PrinterOutcome> outcomes;
  std::vector<std::pair<int, std::uint32_t>> left;  // the appearance, since the run's start

 private:
  Clock& clock_;
  std::mutex lock_;
};

// The clock of a run that is asked to stop once a given time has come: the
// look at the bus after each of its waits reads the clock.
class StopAtClock final : public Clock {
 public:
  StopAtClock(ThreadedVirtualClock& inner, StopRequests& stop, std::uint32_t stopAt)
      : inner_(inner), stop_(stop), stopAt_(stopAt) {}
  std::uint32_t TickCount() override {
    const std::uint32_t now = inner_.TickCount();
    if (now - kStart >= stopAt_ && !stop_.Requested()) stop_.Request(kSigInt);
    return now;
  }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }
  void Consume(std::uint32_t ms) override { inner_.Consume(ms); }
  void AddRunners(std::uint32_t count) override { inner_.AddRunners(count); }
  void RunnerStarted() override { inner_.RunnerStarted(); }
  void RunnerEnded() override { inner_.RunnerEnded(); }

 private:
  ThreadedVirtualClock& inner_;
  StopRequests& stop_;
  std::uint32_t stopAt_;
};

class WatchRunTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    observer_ = &watcher_;
    stop_ = &stop_requests_;
  }
  void TearDown() override { DrainMessages(); }

  int RunWatch(std::vector<std::string> arguments = {"--watch"}, Clock* clock = nullptr) {
    return RunProgramOn(bus_of_, std::move(arguments), nullptr, clock != nullptr ? clock : &clock_of_);
  }

  // A printer on the bus during the given times (ms since the run's start).
  qjemu::PrinterModel& PlugDuring(std::vector<qjemu::EmulatedUsbBus::OnBus> times,
                                  qjemu::PrinterConfig config = {}) {
    if (config.serial == qjemu::PrinterConfig{}.serial) config.serial = SerialOf(bus_of_.PrinterCount());
    qjemu::PrinterModel& printer = bus_of_.AddPrinter(config);
    for (auto& time : times) {
      time.from += kStart;
      if (time.until != UINT32_MAX) time.until += kStart;
    }
    EXPECT_TRUE(bus_of_.PlugDuring(bus_of_.PrinterName(bus_of_.PrinterCount() - 1), times));
    return printer;
  }

  // The sleeps of the printers' threads: every one but the 250 ms waits of
  // the thread that looks at the bus.
  std::vector<std::uint32_t> PrinterSleeps() {
    std::vector<std::uint32_t> sleeps;
    for (const std::uint32_t ms : clock_of_.Sleeps()) {
      if (ms != kWatchLookMs) sleeps.push_back(ms);
    }
    std::sort(sleeps.begin(), sleeps.end());
    return sleeps;
  }

  ThreadedVirtualClock clock_of_{kStart};
  qjemu::EmulatedUsbBus bus_of_{clock_of_};
  AppearanceObserver watcher_{clock_of_};
  StopRequests stop_requests_;
};

qjemu::PrinterConfig Newest(const std::string& serial) {
  qjemu::PrinterConfig config;
  config.serial = serial;
  config.initialVersions = {"316F83", "318D81", "317B31"};
  return config;
}

// Printers plugged in at 0, 5, 20 (two at once) and 40 s; the second fails
// its verification, the fourth holds the carried data already, the first is
// unplugged after its update and plugged in again (a new appearance, which
// now holds the carried data), and a stop comes while that appearance and
// two others are inside their windows: all three finish, none starts after.
TEST_F(WatchRunTest, PrintersAppearingOneAfterTheOtherAreEachUpdatedOnceUntilTheStop) {
  qjemu::PrinterModel& first = PlugDuring({{0, 60000}, {70000}});
  qjemu::PrinterModel& faulty = PlugDuring({{5000}});
  faulty.Change([](qjemu::Behaviour& b) { b.faults.corruptions.push_back({0x0F0105, 0x01}); });
  qjemu::PrinterModel& third = PlugDuring({{20000}});
  qjemu::PrinterModel& newest = PlugDuring({{20000}}, Newest("QJ417-NEW"));
  qjemu::PrinterModel& fifth = PlugDuring({{40000}});
  // Plugged in after the stop: never looked at.
  qjemu::PrinterModel& late = PlugDuring({{200000}});
  const AreaTexts newestHeld = AreasOf(newest);
  // The first printer's second switch into loader mode: its second
  // appearance is inside its window.
  AfterCommand(first, "enter loader mode", 2, [this] { stop_requests_.Request(kSigInt); });
  const AreaTexts old = FreshAreas();

  EXPECT_EQ(RunWatch(), 2) << "one printer failed";

  // Each appearance was seen at the look that followed its plugging in,
  // numbered in the order seen; the two at 20 s in the bus's order.
  std::vector<std::tuple<int, std::string, std::uint32_t>> seen;
  for (const auto& c : watcher_.counted) seen.emplace_back(c.number, c.socket, c.at);
  // Printers that appear at one look are told from their threads, in any
  // order.
  std::sort(seen.begin(), seen.end());
  EXPECT_THAT(seen, ElementsAre(std::make_tuple(1, "usb:1-1", 0u), std::make_tuple(2, "usb:1-2", 5000u),
                                std::make_tuple(3, "usb:1-3", 20000u), std::make_tuple(4, "usb:1-4", 20000u),
                                std::make_tuple(5, "usb:1-5", 40000u), std::make_tuple(6, "usb:1-1", 70000u)));
  EXPECT_THAT(watcher_.outcomes,
              ElementsAre(std::pair(1, PrinterOutcome::kUpdated), std::pair(2, PrinterOutcome::kFailed),
                          std::pair(3, PrinterOutcome::kUpdated), std::pair(4, PrinterOutcome::kAlreadyNewest),
                          std::pair(5, PrinterOutcome::kUpdated), std::pair(6, PrinterOutcome::kAlreadyNewest)));
  // The updates end in this order; each block is written once its printer's
  // run is over, an updated printer's after its reset wait: the newest one's
  // first, the faulty one's at its failed verification, and the three that
  // the stop found inside their windows last (no reset wait after the stop).
  EXPECT_THAT(watcher_.ended, ElementsAre(4, 1, 2, 3, 6, 5));
  // The first printer's first appearance ended when it was pulled out; the
  // others were still plugged in at the stop.
  EXPECT_THAT(watcher_.left, ElementsAre(std::pair(1, 60000u)));

  AreaTexts corrupted = Carried();
  corrupted.versions[1] = "318D80";
  corrupted.checksums[1] = "BF3D";
  const std::string s1 = SerialOf(0), s2 = SerialOf(1), s3 = SerialOf(2), s5 = SerialOf(4);
  ExpectedLog log;
  log.Start().CarriedVersions();
  // 4: already newest; its reset wait ran before the stop.
  log.Discovered({"QJ417-NEW"}).PrinterStart("QJ417-NEW").LoaderMode().Before(newestHeld);
  log.Line(ErrorLine(text::kNewest)).PrinterEnd("QJ417-NEW").Success();
  // 2: its verification failed.
  log.Discovered({s2}).PrinterStart(s2).LoaderMode().Before(old).Loading().After(corrupted);
  log.Failure(text::kVerifyAfter, text::kFailed).PrinterEnd(s2);
  // 1, 3: updated.
  log.Discovered({s1}).Updated(s1, old).Success();
  log.Discovered({s3}).Updated(s3, old).Success();
  // 6: the first printer again, holding the carried data since its update.
  log.Discovered({s1}).PrinterStart(s1).LoaderMode().Before(Carried());
  log.Line(ErrorLine(text::kNewest)).PrinterEnd(s1).Success();
  // 5: updated, inside its window at the stop.
  log.Discovered({s5}).Updated(s5, old).Success();
  log.End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));

  // The waits of each appearance as a run of that one printer has them; a
  // reset wait that would begin after the stop is not waited.
  ExpectedWaits waits;
  waits.StatusReply().Update().ResetWait();                                  // 1
  waits.StatusReply().Update();                                              // 2, failed
  waits.StatusReply().Update().ResetWait();                                  // 3, its reset wait began before the stop
  waits.StatusReply().StatusReply().LoaderSettle().ReopenPause().BeforeCheck().ResetWait();  // 4
  waits.StatusReply().Update();                                              // 5
  waits.StatusReply().StatusReply().LoaderSettle().ReopenPause().BeforeCheck();              // 6
  std::vector<std::uint32_t> expected = waits.sleeps;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Runs(PrinterSleeps()), Runs(expected));

  for (qjemu::PrinterModel* updated : {&first, &third, &fifth}) {
    EXPECT_EQ(AreasOf(*updated), Carried());
    EXPECT_EQ(updated->mode(), qjemu::Mode::kNormal);
  }
  EXPECT_EQ(AreasOf(faulty), corrupted);
  EXPECT_EQ(faulty.mode(), qjemu::Mode::kNormal);
  EXPECT_EQ(AreasOf(newest), newestHeld);
  EXPECT_EQ(AreasOf(late), old);
  EXPECT_TRUE(CommandNames(late).empty());
  std::printf("[ figure   ] watch run: 6 appearances of 5 printers, stopped at %llu ms of virtual time\n",
              static_cast<unsigned long long>(clock_of_.Elapsed()));
}

struct LatencyCase {
  const char* name;
  std::uint32_t pluggedAt;  // ms since the run's start
  std::uint32_t seenAt;
};
void PrintTo(const LatencyCase& c, std::ostream* os) { *os << c.name; }

class WatchLatencyTest : public WatchRunTest, public testing::WithParamInterface<LatencyCase> {};

// A printer is seen at the first look after it is plugged in: within a
// quarter of a second, never the second's bound.
TEST_P(WatchLatencyTest, APrinterPluggedInIsSeenAtTheNextLook) {
  WriteSettings("LoaderTimer=1\nResetTimer=0\n");
  qjemu::PrinterModel& printer = PlugDuring({{GetParam().pluggedAt}});
  AfterCommand(printer, "reset loader mode", 1, [this] { stop_requests_.Request(kSigInt); });

  EXPECT_EQ(RunWatch(), 0);

  ASSERT_EQ(watcher_.counted.size(), 1u);
  EXPECT_EQ(watcher_.counted[0].at, GetParam().seenAt);
  EXPECT_LT(GetParam().seenAt - GetParam().pluggedAt, 1000u);
  EXPECT_EQ(AreasOf(printer), Carried());
}

INSTANTIATE_TEST_SUITE_P(Plugged, WatchLatencyTest,
                         testing::Values(LatencyCase{"AtTheStart", 0, 0}, LatencyCase{"AtALook", 3000, 3000},
                                         LatencyCase{"JustAfterALook", 3001, 3250},
                                         LatencyCase{"JustBeforeALook", 3249, 3250}),
                         [](const testing::TestParamInfo<LatencyCase>& info) { return std::string(info.param.name); });

// With no printer inside a window the stop ends the run at once; a run in
// which no printer ever appeared ends as a run that found none.
TEST_F(WatchRunTest, AStopWithNoPrinterEverSeenEndsAtOnceWithTheNotFoundLines) {
  StopAtClock clock(clock_of_, stop_requests_, 30000);

  EXPECT_EQ(RunWatch({"--watch"}, &clock), 1);

  EXPECT_EQ(clock_of_.Elapsed(), 30000u);
  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Failure(text::kCheckConnectedPrinters, text::kNotConnected)
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_TRUE(watcher_.counted.empty());
}

// A stop while one printer is inside its window and another waits for its
// turn (one at a time): the first finishes, the second is not touched, and
// the run ends with the printer it updated.
TEST_F(WatchRunTest, AStopLeavesThePrintersNotYetInsideTheirWindowAlone) {
  WriteSettings("LoaderTimer=1\nResetTimer=0\n");
  qjemu::PrinterModel& done = PlugDuring({{0}});
  qjemu::PrinterModel& waiting = PlugDuring({{0}});
  // At 20 s the first printer is sending its images.
  StopAtClock clock(clock_of_, stop_requests_, 20000);
  const AreaTexts old = FreshAreas();

  EXPECT_EQ(RunWatch({"--watch", "--parallel=1"}, &clock), 0);

  EXPECT_EQ(AreasOf(done), Carried());
  EXPECT_EQ(AreasOf(waiting), old);
  EXPECT_EQ(waiting.mode(), qjemu::Mode::kNormal);
  EXPECT_TRUE(CommandNames(waiting).empty());
  EXPECT_THAT(watcher_.outcomes, ElementsAre(std::pair(1, PrinterOutcome::kUpdated)));
  const std::string s1 = SerialOf(0);
  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Discovered({s1})
                       .Updated(s1, old)
                       .Success()
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
}

// Each appearance reaches the run's events with a number of its own and its
// socket, the same printer plugged in again under a new number; the events
// are valid against their schema.
TEST_F(WatchRunTest, TheEventsTellEachAppearanceWithItsSocketAndOutcome) {
  WriteSettings("LoaderTimer=1\nResetTimer=0\n");
  qjemu::PrinterModel& first = PlugDuring({{0, 50000}, {60000}});
  PlugDuring({{3000}});
  // The first printer's second appearance, already holding the carried data,
  // is the last to end.
  AfterCommand(first, "reset loader mode", 2, [this] { stop_requests_.Request(kSigInt); });
  const std::string events = dir_ / "events.jsonl";

  EXPECT_EQ(RunWatch({"--watch", "--events=" + events}), 0);

  std::ifstream in(events, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::tuple<int, std::string, std::string>> appeared;
  std::vector<std::pair<int, std::string>> outcomes;
  std::string line;
  int runEnded = 0;
  while (std::getline(text, line)) {
    const nlohmann::json event = nlohmann::json::parse(line);
    const std::string kind = event.at("kind").get<std::string>();
    if (kind == "printer_appeared") {
      appeared.emplace_back(event.at("printer").get<int>(), event.at("device").at("text").get<std::string>(),
                            event.at("serial").at("text").get<std::string>());
    } else if (kind == "printer_ended") {
      outcomes.emplace_back(event.at("printer").get<int>(), event.at("outcome").get<std::string>());
    } else if (kind == "run_ended") {
      ++runEnded;
    }
  }
  EXPECT_THAT(appeared, ElementsAre(std::make_tuple(1, "usb:1-1", SerialOf(0)), std::make_tuple(2, "usb:1-2", SerialOf(1)),
                                    std::make_tuple(3, "usb:1-1", SerialOf(0))));
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[2], std::make_pair(3, std::string("already_newest")));
  EXPECT_EQ(runEnded, 1);
  ExpectEventsValidAgainstSchema({events});
}

}  // namespace watch_run
}  // namespace
}  // namespace qj
