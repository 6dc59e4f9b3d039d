#include "platform/broken_pipe.h"

namespace qj {

// A write into a closed pipe fails with ERROR_NO_DATA or ERROR_BROKEN_PIPE;
// no signal is raised.
void IgnoreBrokenPipeSignal() {}

}  // namespace qj
