#pragma once

#include <cstdio>
#include <string>

namespace qj {

// Opens path for appending bytes, creating a missing file. Only a regular
// file or a character device (such as /dev/null) is accepted: a FIFO or a
// socket (or, on Windows, a pipe) in its place is refused, and the open itself
// never waits. The stream is binary: bytes go out as they are, so a CR LF is
// never doubled. Null on failure; the caller closes the stream.
std::FILE* OpenFileForAppend(const std::string& path);

}  // namespace qj
