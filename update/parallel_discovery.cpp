// Discovery side by side: the waits of a printer's status poll (the wake-up,
// the 50 ms before its reply, the busy polls) overlap those of the others,
// so that finding a fleet takes about one printer's reading instead of one
// per printer. The run's thread then judges the readings one after the
// other, exactly as it judges a reading it made itself, so the log is that of
// a normal run.
#include "update/parallel_discovery.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "printer/printer_port.h"

namespace qj {

std::vector<StatusReading> ReadStatusesSideBySide(UsbLibrary& usb, Clock& clock,
                                                  const std::vector<std::string>& deviceList, std::uint32_t atOnce,
                                                  const StopRequests& stop) {
  std::vector<StatusReading> readings(deviceList.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&]() noexcept {
    const ClockRunner runner(clock);
    try {
      PrinterPort port(usb, clock);
      port.UseDeviceList(deviceList);
      for (std::size_t j = next++; j < readings.size(); j = next++) {
        if (stop.Requested()) continue;
        StatusReading& reading = readings[j];
        reading.begun = true;
        reading.opened = port.OpenPrinter(static_cast<std::uint32_t>(j));
        if (!reading.opened) continue;
        {
          StatusSession session;
          reading.rc = QueryStatus(port, session, StatusKind::kBothBlocks, reading.status, &stop);
        }
        port.ClosePrinter();
      }
    } catch (...) {
      // Out of memory: the printers this worker did not read count as not
      // begun, which ends the discovery as a request to stop would not; they
      // are read again below.
    }
  };

  const std::size_t workers =
      std::min<std::size_t>(std::max<std::uint32_t>(atOnce, 1), std::max<std::size_t>(readings.size(), 1));
  // Every worker is announced before the first starts, so that a virtual
  // clock does not move on while the others are still being started.
  clock.AddRunners(static_cast<std::uint32_t>(workers));
  std::vector<std::thread> threads;
  try {
    threads.reserve(workers);
    while (threads.size() < workers) threads.emplace_back(work);
  } catch (...) {
    // The system gives no more threads: those that run share the printers.
  }
  for (std::size_t unstarted = threads.size(); unstarted < workers; ++unstarted) clock.RunnerEnded();
  if (threads.empty()) {
    clock.AddRunners(1);
    work();
  }
  for (std::thread& thread : threads) thread.join();
  return readings;
}

}  // namespace qj
