// The bench mode (--watch). The calling thread looks at the bus every
// kWatchLookMs (a clock sleep, so that tests run it in virtual time), or
// where the USB library hears of arrivals (libusb's hot-plug notices) when
// one comes and every kWatchUnnoticedLookMs besides, and
// keeps which printers are new (AppearanceTracker); each new one is handed
// to a worker thread of its own, at most atOnce at a time, the others wait
// in the order they appeared. A worker runs what a run of that one printer
// would: the discovery's look at it (serial and status), the count and
// serial lines, the printer's update and the reset wait, all as one block
// of the log. A failing printer stops nobody.
#include "update/watch_run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diag/log_file.h"
#include "diag/settings_file.h"
#include "platform/local_time.h"
#include "res/message_ids.h"
#include "update/appearance_tracker.h"
#include "update/phase_messages.h"

namespace qj {
namespace {

// How often the calling thread looks up from its wait for the last workers.
constexpr std::chrono::milliseconds kWorkerWatch{50};

struct Appearance {
  int number = 0;
  std::string deviceName;
};

// One appearance on its worker.
struct Worker {
  Appearance appearance;
  std::thread thread;
  bool ended = false;  // under the run's lock
  PrinterOutcome outcome = PrinterOutcome::kFailed;
};

// What a run of the one printer on deviceName writes, as one block.
PrinterOutcome UpdateAppearance(PrinterRun& run, const Appearance& appearance, PrinterUpdate::ImageLoading images,
                                const LocalTime& runStart) noexcept {
  try {
    LogBlock block(JournalTag(runStart, appearance.number));
    const PrinterWatch watch{&run.observer, appearance.number};
    PrinterPort port(run.usb, run.clock);
    port.UseDeviceList({appearance.deviceName});
    run.observer.PrinterAppeared(appearance.number, appearance.deviceName);
    if (run.stop.Requested()) return PrinterOutcome::kNotStarted;
    if (!port.OpenPrinter(0)) {
      LogFailure(watch, kMsgPortOpenErrorGetSerial, kMsgPrinterNotConnected);
      return PrinterOutcome::kFailed;
    }
    std::string serial;
    bool stopped = false;
    const bool read = ReadSerialAndStatus(port, watch, run.stop, serial, true, &stopped) == 1;
    port.ClosePrinter();
    if (stopped) return PrinterOutcome::kNotStarted;
    run.observer.SerialRead(appearance.number, serial, read);
    if (!read) return PrinterOutcome::kFailed;
    LogText(LogLevel::kInfo, LoadAndFormat(kMsgPrinterNumber, 1));
    LogText(LogLevel::kPlain, LoadAndFormat(kMsgPrinterSerial, 1, serial));

    const PrinterReport report = PrinterUpdate(run, port, 0, serial, watch, images).Run();
    if (!report.started) return PrinterOutcome::kNotStarted;
    if (!report.succeeded()) return report.outcome;
    // The printer restarts; the run of this one printer ends after its
    // reset wait, which a request to stop cuts short: the stop is this
    // mode's normal end, so the printer's success is said all the same.
    const TimerSetting reset = ReadResetTimer(run.modulePath);
    NoteTimerDefault(run, kResetTimerKey, reset, run.resetTimerNoted);
    run.observer.FinalWait(reset.ms);
    if (reset.ms > 0) run.clock.SleepUnlessStopped(reset.ms, run.stop);
    LogInfoMessage(watch, kMsgSuccess);
    return report.outcome;
  } catch (...) {
    return PrinterOutcome::kFailed;
  }
}

// The device names of the model's printers on the bus now.
std::vector<std::string> PrintersOnBus(PrinterRun& run) {
  PrinterPort port(run.usb, run.clock);
  port.EnumeratePrinters();
  return port.deviceList();
}

void Count(WatchTally& tally, PrinterOutcome outcome) {
  switch (outcome) {
    case PrinterOutcome::kUpdated: ++tally.updated; break;
    case PrinterOutcome::kAlreadyNewest: ++tally.alreadyNewest; break;
    case PrinterOutcome::kNotStarted: ++tally.notStarted; break;
    default: ++tally.failed; break;
  }
}

}  // namespace

WatchTally WatchPrinters(PrinterRun& run, std::uint32_t atOnce, const std::function<void(bool allEnded)>& whileWaiting) {
  Clock& clock = run.clock;
  if (!run.usb.ServesPrintersSideBySide()) atOnce = 1;
  atOnce = std::max<std::uint32_t>(atOnce, 1);
  const PrinterUpdate::ImageLoading images = run.imageSet.LoadImages() == 1
                                                 ? PrinterUpdate::ImageLoading::kLoadedForRun
                                                 : PrinterUpdate::ImageLoading::kRunLoadFailed;
  const LocalTime runStart = CurrentLocalTime();

  WatchTally tally;
  AppearanceTracker tracker(kWatchSettleMs);
  std::deque<Appearance> waiting;
  std::list<Worker> workers;
  std::mutex lock;
  std::condition_variable workerEnded;

  // Ends the workers that are done: their printers may leave the bus now.
  const auto takeEnded = [&] {
    std::lock_guard<std::mutex> hold(lock);
    for (auto it = workers.begin(); it != workers.end();) {
      if (!it->ended) {
        ++it;
        continue;
      }
      if (it->thread.joinable()) it->thread.join();
      tracker.Ended(it->appearance.deviceName, clock.TickCount());
      Count(tally, it->outcome);
      it = workers.erase(it);
    }
  };
  const auto start = [&](Appearance appearance) {
    Worker* worker = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock);
      worker = &workers.emplace_back();
      worker->appearance = std::move(appearance);
    }
    clock.AddRunners(1);
    try {
      worker->thread = std::thread([&run, &lock, &workerEnded, worker, images, runStart]() noexcept {
        {
          // The end is noted while the worker is still one of the clock's
          // runners: a virtual clock cannot move on between the update's
          // end and its note, so the appearance's end has the time it had.
          const ClockRunner runner(run.clock);
          const PrinterOutcome outcome = UpdateAppearance(run, worker->appearance, images, runStart);
          std::lock_guard<std::mutex> ended(lock);
          worker->outcome = outcome;
          worker->ended = true;
        }
        workerEnded.notify_all();
      });
    } catch (...) {
      // No thread to be had: the printer is updated on this one.
      clock.RunnerEnded();
      const PrinterOutcome outcome = UpdateAppearance(run, worker->appearance, images, runStart);
      std::lock_guard<std::mutex> hold(lock);
      worker->outcome = outcome;
      worker->ended = true;
    }
  };

  {
    // The looking thread is one of the clock's runners too, so that a
    // virtual clock moves only while it sleeps between two looks.
    clock.AddRunners(1);
    const ClockRunner looking(clock);
    // Where the system tells of arrivals, the bus is looked at when it does,
    // and now and then besides (a notice lost, a printer's restart over);
    // elsewhere at every step.
    const std::unique_ptr<BusChanges> changes = run.usb.NoticeBusChanges();
    bool look = true;
    std::uint32_t lastLook = clock.TickCount();
    int nextNumber = 1;
    // The number of the appearance on each device name, until it leaves.
    std::map<std::string, int> numberOn;
    while (!run.stop.Requested()) {
      takeEnded();
      const std::uint32_t now = clock.TickCount();
      if (look || changes == nullptr || static_cast<std::uint32_t>(now - lastLook) >= kWatchUnnoticedLookMs) {
        lastLook = now;
        std::vector<std::string> left;
        for (std::string& name : tracker.Look(PrintersOnBus(run), now, &left)) {
          numberOn[name] = nextNumber;
          waiting.push_back(Appearance{nextNumber++, std::move(name)});
          ++tally.appeared;
        }
        for (const std::string& name : left) {
          const auto it = numberOn.find(name);
          if (it == numberOn.end()) continue;
          run.observer.PrinterLeft(it->second);
          numberOn.erase(it);
        }
      }
      while (!waiting.empty() && workers.size() < atOnce) {
        start(std::move(waiting.front()));
        waiting.pop_front();
      }
      whileWaiting(false);
      if (changes != nullptr) {
        look = changes->WaitForChange(kWatchLookMs);
      } else {
        clock.SleepUnlessStopped(kWatchLookMs, run.stop);
      }
    }
  }
  // A request to stop: the printers that wait are not started; the workers
  // inside a window finish, the others end at their next look.
  tally.notStarted += static_cast<int>(waiting.size());
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock);
      const bool allEnded = workerEnded.wait_for(hold, kWorkerWatch, [&] {
        return std::all_of(workers.begin(), workers.end(), [](const Worker& w) { return w.ended; });
      });
      if (allEnded) break;
    }
    whileWaiting(false);
  }
  whileWaiting(true);
  takeEnded();
  run.imageSet.ReleaseImages();
  return tally;
}

}  // namespace qj
