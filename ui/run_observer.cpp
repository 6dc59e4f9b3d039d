#include "ui/run_observer.h"

namespace qj {
namespace {

thread_local ObservedPrinter* observedPrinter = nullptr;

}  // namespace

RunObserver& NoRunObserver() {
  static RunObserver none;
  return none;
}

ObservedPrinter::ObservedPrinter(RunObserver& observer, int printer)
    : observer(observer), printer(printer), previous_(observedPrinter) {
  observedPrinter = this;
}

ObservedPrinter::~ObservedPrinter() { observedPrinter = previous_; }

ObservedPrinter* ObservedPrinter::OfThisThread() { return observedPrinter; }

}  // namespace qj
