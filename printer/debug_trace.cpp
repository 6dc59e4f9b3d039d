/*
 * Reads a text switch: null, empty and exactly "0" mean off, while "00" or "no" mean on.
 */
#include "printer/debug_trace.h"

#include <cstring>

namespace qj {

bool TraceRequested(const char* value) {
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace qj
