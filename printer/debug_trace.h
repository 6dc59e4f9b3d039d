#pragma once

namespace qj {

// True when the value of DLQJ417_DEBUG asks for the trace: set, not empty
// and not "0".
bool TraceRequested(const char* value);

}  // namespace qj
