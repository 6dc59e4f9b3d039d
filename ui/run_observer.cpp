#include "ui/run_observer.h"

namespace qj {

RunObserver& NoRunObserver() {
  // Built on first use and without state of its own, so threads can share it.
  static RunObserver none;
  return none;
}

void RunObservers::FindingPrinters() {
  for (RunObserver* o : observers_) o->FindingPrinters();
}
void RunObservers::PrinterStarted(int printer, const std::string& serial) {
  for (RunObserver* o : observers_) o->PrinterStarted(printer, serial);
}
void RunObservers::PhaseChanged(int printer, PrinterPhase phase) {
  for (RunObserver* o : observers_) o->PhaseChanged(printer, phase);
}
void RunObservers::ProgressChanged(int printer, const ProgressView& view) {
  for (RunObserver* o : observers_) o->ProgressChanged(printer, view);
}
void RunObservers::ProgressClosed(int printer) {
  for (RunObserver* o : observers_) o->ProgressClosed(printer);
}
void RunObservers::PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase failedIn) {
  for (RunObserver* o : observers_) o->PrinterEnded(printer, outcome, failedIn);
}
void RunObservers::FinalWait(std::uint32_t ms) {
  for (RunObserver* o : observers_) o->FinalWait(ms);
}
void RunObservers::PrintersCounted(const std::vector<std::string>& sockets, const std::vector<int>& chosen) {
  for (RunObserver* o : observers_) o->PrintersCounted(sockets, chosen);
}

void RunObservers::PrinterAppeared(int printer, const std::string& socket) {
  for (RunObserver* o : observers_) o->PrinterAppeared(printer, socket);
}

void RunObservers::PrinterLeft(int printer) {
  for (RunObserver* o : observers_) o->PrinterLeft(printer);
}
void RunObservers::SerialRead(int printer, const std::string& serial, bool passed) {
  for (RunObserver* o : observers_) o->SerialRead(printer, serial, passed);
}
void RunObservers::VersionsRead(int printer, VersionCheck check, const ReportedTexts& texts) {
  for (RunObserver* o : observers_) o->VersionsRead(printer, check, texts);
}
void RunObservers::MessageLogged(int printer, std::uint32_t id, char level) {
  for (RunObserver* o : observers_) o->MessageLogged(printer, id, level);
}

}  // namespace qj
