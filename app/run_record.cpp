#include "app/run_record.h"

#include <algorithm>

namespace qj {

// The caller must hold the lock. The returned reference lasts only until another printer is added,
// since adding can move the entries.
RecordedPrinter& RunRecorder::Printer(int number) {
  const auto it = std::find_if(record_.printers.begin(), record_.printers.end(),
                               [number](const RecordedPrinter& p) { return p.number == number; });
  if (it != record_.printers.end()) return *it;
  RecordedPrinter added;
  added.number = number;
  record_.printers.push_back(std::move(added));
  std::sort(record_.printers.begin(), record_.printers.end(),
            [](const RecordedPrinter& a, const RecordedPrinter& b) { return a.number < b.number; });
  // Sorting may have moved the new entry, so it is looked up again; the number now exists, so this
  // goes one level deep at most.
  return Printer(number);
}

void RunRecorder::PrintersCounted(const std::vector<std::string>& sockets, const std::vector<int>& chosen) {
  const std::lock_guard<std::mutex> hold(lock_);
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    RecordedPrinter& printer = Printer(static_cast<int>(i) + 1);
    printer.socket = sockets[i];
    printer.chosen = std::find(chosen.begin(), chosen.end(), printer.number) != chosen.end();
  }
}

void RunRecorder::PrinterAppeared(int number, const std::string& socket) {
  const std::lock_guard<std::mutex> hold(lock_);
  RecordedPrinter& printer = Printer(number);
  printer.socket = socket;
  printer.chosen = true;
}

void RunRecorder::SerialRead(int number, const std::string& serial, bool passed) {
  const std::lock_guard<std::mutex> hold(lock_);
  RecordedPrinter& printer = Printer(number);
  printer.serial = serial;
  printer.passedDiscovery = passed;
}

void RunRecorder::PrinterStarted(int number, const std::string& serial) {
  const std::lock_guard<std::mutex> hold(lock_);
  RecordedPrinter& printer = Printer(number);
  printer.started = true;
  // A serial noted during discovery is kept; this one only fills the gap.
  if (!printer.serial) printer.serial = serial;
  const std::size_t slot = static_cast<std::size_t>(number > 0 ? number - 1 : 0);
  // Printers may start in any order: if number 3 is first, the list grows to three slots and slot
  // 2 is used.
  if (startTicks_.size() <= slot) startTicks_.resize(slot + 1);
  startTicks_[slot] = clock_.TickCount();
  printer.phases.push_back(PhaseTime{PrinterPhase::kOpening, 0, 0});
}

// Needs the lock held. With a start at tick 1000 and a change at 1250, the first phase lasts 250
// ms; if the next one ends at 1900, it gets 900 - 250 = 650 ms. Unsigned subtraction keeps this
// right when the 32-bit tick wraps.
void RunRecorder::EndPhase(RecordedPrinter& printer) {
  if (printer.phases.empty()) return;
  const std::size_t slot = static_cast<std::size_t>(printer.number > 0 ? printer.number - 1 : 0);
  const std::uint32_t sinceStart = slot < startTicks_.size() ? clock_.TickCount() - startTicks_[slot] : 0;
  PhaseTime& current = printer.phases.back();
  current.durationMs = sinceStart - current.startMs;
}

void RunRecorder::PhaseChanged(int number, PrinterPhase phase) {
  const std::lock_guard<std::mutex> hold(lock_);
  RecordedPrinter& printer = Printer(number);
  EndPhase(printer);
  // The new phase begins exactly where the last one ended, so the phases leave no gaps.
  const std::uint32_t startMs = printer.phases.empty() ? 0 : printer.phases.back().startMs + printer.phases.back().durationMs;
  printer.phases.push_back(PhaseTime{phase, startMs, 0});
}

void RunRecorder::PrinterEnded(int number, PrinterOutcome outcome, PrinterPhase failedIn) {
  const std::lock_guard<std::mutex> hold(lock_);
  RecordedPrinter& printer = Printer(number);
  EndPhase(printer);
  printer.outcome = outcome;
  // Stored whatever the outcome; it has a meaning only together with kFailed.
  printer.failedIn = failedIn;
}

void RunRecorder::VersionsRead(int number, VersionCheck check, const ReportedTexts& texts) {
  const std::lock_guard<std::mutex> hold(lock_);
  RecordedPrinter& printer = Printer(number);
  (check == VersionCheck::kBefore ? printer.before : printer.after) = texts;
}

void RunRecorder::MessageLogged(int number, std::uint32_t id, char level) {
  const std::lock_guard<std::mutex> hold(lock_);
  // Numbers below 1 stand for no printer and must not create an entry.
  if (number <= 0) {
    record_.runMessages.push_back(LoggedMessage{id, level});
  } else {
    Printer(number).messages.push_back(LoggedMessage{id, level});
  }
}

RunRecord RunRecorder::Record() const {
  const std::lock_guard<std::mutex> hold(lock_);
  // The copy is made under the lock, so the caller can read it while the run's threads go on
  // recording.
  return record_;
}

}  // namespace qj
