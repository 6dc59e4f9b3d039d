#pragma once

namespace qj {

// The tool runs unattended: no failure may end in a system error box that
// waits for someone to dismiss it. On Windows this turns off the boxes of
// the system's loader and file system (a library that cannot be loaded, a
// drive that is not ready) and the one of a crash; called first thing in
// main, it holds for the whole process and the libraries it loads later.
// Linux shows no such boxes: there it does nothing.
void KeepSystemErrorBoxesAway();

}  // namespace qj
