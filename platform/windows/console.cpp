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

// The errors of a write whose reader has gone for good: the pipe's other end
// was closed (or is closing), or the handle is no stream at all.
bool ReaderGone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED ||
         error == ERROR_INVALID_HANDLE;
}

StreamWrite WriteAll(DWORD which, std::string_view text) {
  HANDLE handle = StandardHandle(which);
  if (handle == nullptr) return StreamWrite::kReaderGone;
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr)) {
      return ReaderGone(GetLastError()) ? StreamWrite::kReaderGone : StreamWrite::kFailed;
    }
    if (written == 0) return StreamWrite::kFailed;
    text.remove_prefix(written);
  }
  return StreamWrite::kWritten;
}

}  // namespace

StandardStreamWrites ProcessStreamWrites() {
  return {[](std::string_view text) { return WriteAll(STD_OUTPUT_HANDLE, text); },
          [](std::string_view text) { return WriteAll(STD_ERROR_HANDLE, text); }};
}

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
void PrepareThreadForErrWrites() {}

}  // namespace qj
