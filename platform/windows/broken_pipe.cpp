#include "platform/broken_pipe.h"

namespace qj {

// A write into a closed pipe fails with ERROR_NO_DATA or ERROR_BROKEN_PIPE;
// no signal is raised.
void IgnoreBrokenPipeSignal() {}

// A write past a file's size limit fails with an error; no signal is raised.
void IgnoreFileSizeLimitSignal() {}

}  // namespace qj
