// Updating the chosen printers side by side (--parallel): up to atOnce
// worker threads take the printers one after the other; each printer goes
// through the very update of the sequential run (UpdatePrinter), on a port
// of its own that opens it by its index in the run's one enumeration. Its
// log lines are kept and written as one block when it ends, so that the log
// reads printer after printer. The images are loaded once for all printers
// and released after the last. A failing printer does not stop the others.
// The workers never touch the form: each hands back its printer's report,
// and the form takes the last reported texts once every worker has ended.
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "diag/log_file.h"
#include "update/update_dialog.h"

namespace qj {

bool UpdateDialog::UpdatePrintersSideBySide(const PrinterPort& discovery, const std::vector<std::uint32_t>& selected,
                                            const std::vector<std::string>& serialList, std::uint32_t atOnce) {
  runImagesLoaded_ = imageSet.LoadImages() == 1;

  std::vector<PrinterReport> reports(selected.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    const ClockRunner runner(clock_);
    for (std::size_t i = next++; i < selected.size(); i = next++) {
      const std::uint32_t k = selected[i];
      reports[i] = UpdateOnePrinterOfMany(discovery.deviceList(), k, serialList[k]);
    }
  };

  // A USB library that cannot bound transfers of several threads at once
  // gets one printer at a time; the rest of the fleet run stays the same.
  if (!environment_.usb.ServesPrintersSideBySide()) atOnce = 1;
  const std::size_t workers = std::min<std::size_t>(std::max<std::uint32_t>(atOnce, 1), selected.size());
  // Every worker is announced before the first starts, so that a virtual
  // clock does not move on while the others are still being started.
  clock_.AddRunners(static_cast<std::uint32_t>(workers));
  std::vector<std::thread> threads;
  try {
    while (threads.size() < workers) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // The system gives no more threads: those that run share the printers.
  }
  for (std::size_t unstarted = threads.size(); unstarted < workers; ++unstarted) clock_.RunnerEnded();
  if (threads.empty()) {
    clock_.AddRunners(1);
    work();
  }
  for (std::thread& thread : threads) thread.join();

  imageSet.ReleaseImages();
  runImagesLoaded_ = false;
  ShowLastReportedTexts(reports);
  return std::all_of(reports.begin(), reports.end(), [](const PrinterReport& r) { return r.succeeded(); });
}

PrinterReport UpdateDialog::UpdateOnePrinterOfMany(const std::vector<std::string>& deviceList, std::uint32_t index,
                                                   const std::string& serial) {
  // Declared first, so written last: after the port has closed its pipes.
  LogBlock block;
  PrinterPort port(environment_.usb, clock_);
  port.UseDeviceList(deviceList);
  try {
    return UpdatePrinter(port, index, serial, ImageLoading::kOncePerRun, FormTexts::kKeepInReport);
  } catch (...) {
    // Out of memory in this printer's update: it has failed; the others
    // go on, and its lines so far are still written.
    return PrinterReport{};
  }
}

void UpdateDialog::ShowLastReportedTexts(const std::vector<PrinterReport>& reports) {
  const PrinterReport::Check* before = nullptr;
  const PrinterReport::Check* after = nullptr;
  for (const PrinterReport& report : reports) {
    if (report.before && (before == nullptr || report.before->order > before->order)) before = &*report.before;
    if (report.after && (after == nullptr || report.after->order > after->order)) after = &*report.after;
  }
  if (before == nullptr && after == nullptr) return;
  if (before != nullptr) {
    beforeVersion = before->texts.versions;
    beforeChecksum = before->texts.checksums;
  }
  if (after != nullptr) {
    afterVersion = after->texts.versions;
    afterChecksum = after->texts.checksums;
  }
  UpdateData(false);
}

}  // namespace qj
