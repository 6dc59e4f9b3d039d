#pragma once

// For cases that act on the program while it runs under Wine: waiting for a
// line of its log, and finding its hidden main window to send it messages.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/windows/windows_api.h"
#include "tests/e2e_windows/wine_e2e_fixture.h"

namespace qj::test {

class RunningProgramFixture : public WineEndToEndFixture {
 protected:
  // Waits, bounded, until the log holds line count times, or the program
  // has ended.
  bool WaitForLogLine(ChildProcess& program, const std::string& line, std::size_t count = 1) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until) {
      const std::vector<std::string> lines = LogLines();
      if (static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)) >= count) return true;
      if (program.Wait(50ms)) return false;
    }
    return false;
  }

  // The program's own main window. Other tests of the same Wine server may
  // have windows of the same title open at the same time.
  static HWND MainWindowOf(const ChildProcess& program) {
    struct Search {
      DWORD processId;
      HWND found;
    } search{static_cast<DWORD>(program.Id()), nullptr};
    // A callback handed to the system is __stdcall on i686.
    EnumWindows(
        +[](HWND window, LPARAM context) CALLBACK -> BOOL {
          auto* s = reinterpret_cast<Search*>(context);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          char title[64] = {};
          GetWindowTextA(window, title, sizeof title);
          if (owner != s->processId || std::string(title) != "ORVAN QJ417 Update Tool") return TRUE;
          s->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
};

}  // namespace qj::test
