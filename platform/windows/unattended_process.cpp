/*
 * Sets the process-wide error mode so that no system error box waits unattended.
 */
#include "platform/unattended_process.h"

#include "platform/windows/windows_api.h"

namespace qj {

void KeepSystemErrorBoxesAway() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
}

void OpenClosedStandardDescriptors() {}

}  // namespace qj
