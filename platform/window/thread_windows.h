#pragma once

#include <cstdint>
#include <vector>

namespace qj {

class Window;

// The calling thread's windows, which both backends of the window layer keep
// the same way. Only the layer's own files (and the tests' access to it)
// include this header.
struct ThreadWindows {
  std::vector<Window*> live;  // oldest first
  std::uint64_t created = 0;  // windows created on this thread so far
  Window* mainWindow = nullptr;
  // Window creations still to fail, as on a system short of resources.
  int creationFailures = 0;

  static ThreadWindows& Current();
};

// True, and one fewer to go, when this window creation must fail.
bool TakeWindowCreationFailure();

}  // namespace qj
