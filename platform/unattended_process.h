#pragma once

namespace qj {

// The tool runs unattended: no failure may end in a system error box that
// waits for someone to dismiss it. On Windows this turns off the boxes of
// the system's loader and file system (a library that cannot be loaded, a
// drive that is not ready) and the one of a crash; called first thing in
// main, it holds for the whole process and the libraries it loads later.
// Linux shows no such boxes: there it does nothing.
void KeepSystemErrorBoxesAway();

// A daemon, a cron job or a shell's "<&- 2>&-" may start the tool with
// standard input, output or error closed. The next file the tool opens (the
// signal pipe, the log, a USB device) would then take that number, and
// everything meant for the stream would land in it. Called first thing in
// main, before anything opens a file: each of the three that is closed is
// opened on /dev/null. On Windows a missing standard handle is no number
// that a file takes: there it does nothing.
void OpenClosedStandardDescriptors();

}  // namespace qj
