#pragma once

namespace qj {

// The steps of one printer's update, as an operator names them.
enum class PrinterPhase {
  kOpening,             // the first open of the printer for its update
  kWakingUp,            // the wake-up and the status poll before the switch
  kEnteringLoaderMode,  // the switch into loader mode and the settle wait
  kCheckingVersions,    // the version report before the download
  kSendingImages,       // loading and sending the three images
  kVerifying,           // the version report after the download
  kLeavingLoaderMode,   // the reset of loader mode
};

enum class PrinterOutcome {
  kUpdated,
  kAlreadyNewest,  // the printer held the carried data: nothing was sent
  kFailed,
  kNotStarted,  // a request to stop came before its switch into loader mode: nothing was changed
};

}  // namespace qj
