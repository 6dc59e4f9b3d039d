#pragma once

#include <cstdio>
#include <string>

namespace qj {

// Opens path for appending bytes, creating a missing file. Only a regular
// file or a character device (such as /dev/null) is accepted: a FIFO or a
// socket in its place is refused, and the open itself never waits. Null on
// failure; the caller closes the stream.
std::FILE* OpenFileForAppend(const std::string& path);

}  // namespace qj
