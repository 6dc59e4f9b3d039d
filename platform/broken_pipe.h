#pragma once

namespace qj {

// Makes a write into a pipe whose reader has gone (a "| head" that has read
// enough, a pager that has quit) fail with an error, which ends that stream
// only (see StandardConsole), instead of ending the process by SIGPIPE in
// the middle of a printer's update. Called first thing in main. Windows has
// no such signal: nothing to do there.
void IgnoreBrokenPipeSignal();

// Makes a write past the file size limit (ulimit -f) fail with EFBIG, a line
// lost like any other, instead of ending the process by SIGXFSZ in the
// middle of a printer's update. Called first thing in main; nothing to do on
// Windows.
void IgnoreFileSizeLimitSignal();

}  // namespace qj
