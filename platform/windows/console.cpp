#include "platform/console.h"

#include <algorithm>

#include "platform/windows/windows_api.h"

namespace qj {
namespace {

// The handle of a standard stream: none for a program of the graphical
// subsystem started without redirection, which then writes nowhere.
HANDLE StandardHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

void WriteAll(DWORD which, std::string_view text) {
  HANDLE handle = StandardHandle(which);
  if (handle == nullptr) return;
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

void StandardConsole::Out(std::string_view text) { WriteAll(STD_OUTPUT_HANDLE, text); }

void StandardConsole::Err(std::string_view text) { WriteAll(STD_ERROR_HANDLE, text); }

bool StandardConsole::ErrIsTerminal() {
  HANDLE handle = StandardHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && GetConsoleMode(handle, &mode) != FALSE;
}

int StandardConsole::ErrColumns() {
  HANDLE handle = StandardHandle(STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle == nullptr || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// A console never stops a process that writes to it.
void StandardConsole::PrepareErrWriterThread() {}

}  // namespace qj
