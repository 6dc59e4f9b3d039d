#include "platform/stop_signals.h"

namespace qj {

// A program of the graphical subsystem gets no console signals: the end of
// the session, its one request to stop, reaches the hidden main window.
const int StopSignals::kInterrupt = 0;
const int StopSignals::kTerminate = 0;
const int StopSignals::kHangUp = 0;
const int StopSignals::kTerminalStop = 0;

struct StopSignals::Watcher {};

StopSignals::StopSignals(std::function<void(int)>) {}

StopSignals::~StopSignals() = default;

void StopSignals::StopProcessNow() {}

std::string StopSignals::Name(int) { return {}; }

}  // namespace qj
