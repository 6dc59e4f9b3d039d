// Updating the chosen printers side by side (--parallel): up to atOnce
// worker threads take the printers one after the other; each printer goes
// through the very update of the sequential run (PrinterUpdate), on a port
// of its own that opens it by its index in the run's one enumeration. Its
// log lines are kept and written as one block when it ends, so that the log
// reads printer after printer. The images are loaded once for all printers
// and released after the last. A failing printer does not stop the others.
// The workers never touch the form: each hands back its printer's report.
// Each printer's lines also go, as they come, to a journal beside the log,
// so that a process that ends before a printer's block is written leaves
// them for the next run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "update/fleet_run.h"

#include "diag/log_file.h"
#include "platform/clock_workers.h"
#include "platform/local_time.h"

namespace qj {

namespace {

// How often the main thread looks up from its wait for the workers (to take
// its own window messages: the end of the session, on Windows).
constexpr std::chrono::milliseconds kWorkerWatch{50};

// Counts the workers that have ended, for the main thread that waits for
// them.
class EndedWorkers {
 public:
  void OneEnded() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++ended_;
    }
    changed_.notify_all();
  }
  // Waits up to watch for all of count to have ended.
  bool WaitFor(std::size_t count, std::chrono::milliseconds watch) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, watch, [&] { return ended_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t ended_ = 0;
};

// One printer of many. Whatever goes wrong here (out of memory) fails this
// printer alone; the others go on, and its lines so far are still written.
PrinterReport UpdateOnePrinterOfMany(PrinterRun& run, const std::vector<std::string>& deviceList, std::uint32_t index,
                                     const std::string& serial, PrinterUpdate::ImageLoading images,
                                     const LocalTime& runStart) noexcept {
  const int number = static_cast<int>(index) + 1;
  try {
    // Declared first, so written last: after the port has closed its pipes.
    LogBlock block(JournalTag(runStart, number));
    PrinterPort port(run.usb, run.clock);
    port.UseDeviceList(deviceList);
    return PrinterUpdate(run, port, index, serial, PrinterWatch{&run.observer, number}, images).Run();
  } catch (...) {
    PrinterReport failed;
    failed.started = true;
    return failed;
  }
}

}  // namespace

std::vector<PrinterReport> UpdatePrintersSideBySide(PrinterRun& run, const std::vector<std::string>& deviceList,
                                                    const std::vector<std::uint32_t>& selected,
                                                    const std::vector<std::string>& serialList, std::uint32_t atOnce,
                                                    const std::function<void(bool allEnded)>& whileWaiting) {
  Clock& clock = run.clock;
  const PrinterUpdate::ImageLoading images = run.imageSet.LoadImages() == 1
                                                 ? PrinterUpdate::ImageLoading::kLoadedForRun
                                                 : PrinterUpdate::ImageLoading::kRunLoadFailed;
  const LocalTime runStart = CurrentLocalTime();

  std::vector<PrinterReport> reports(selected.size());
  std::atomic<std::size_t> next{0};
  EndedWorkers ended;
  const auto work = [&]() noexcept {
    {
      const ClockRunner runner(clock);
      for (std::size_t i = next++; i < selected.size(); i = next++) {
        // A request to stop lets no new printer begin.
        if (run.stop.Requested()) continue;
        const std::uint32_t k = selected[i];
        reports[i] = UpdateOnePrinterOfMany(run, deviceList, k, serialList[k], images, runStart);
      }
    }
    ended.OneEnded();
  };

  // A USB library that cannot bound transfers of several threads at once
  // gets one printer at a time; the rest of the fleet run stays the same.
  if (!run.usb.ServesPrintersSideBySide()) atOnce = 1;
  const std::size_t workers = std::min<std::size_t>(std::max<std::uint32_t>(atOnce, 1), selected.size());
  std::vector<std::thread> threads = StartClockedWorkers(clock, workers, work);
  while (!ended.WaitFor(threads.empty() ? 1 : threads.size(), kWorkerWatch)) whileWaiting(false);
  whileWaiting(true);
  for (std::thread& thread : threads) thread.join();

  run.imageSet.ReleaseImages();
  return reports;
}

}  // namespace qj
