#pragma once

#include <cstdint>

namespace qj {

// Window messages of the headless window layer. The numbers follow the
// platform the tool was first written for, so traces read familiarly.
enum class Msg : std::uint32_t {
  Destroy = 0x0002,
  Paint = 0x000F,
  Close = 0x0010,
  // The session is about to end: answered 0 to ask it to wait, 1 to let it.
  QueryEndSession = 0x0011,
  // The session ends (wParam 1) or goes on (0).
  EndSession = 0x0016,
  IconEraseBackground = 0x0027,
  NextDlgCtl = 0x0028,
  QueryDragIcon = 0x0037,
  WindowPosChanging = 0x0046,
  KeyDown = 0x0100,
  InitDialog = 0x0110,
  Command = 0x0111,
  SysCommand = 0x0112,
  ProgressSetRange = 0x0401,
  ProgressSetPos = 0x0402,
  ProgressSetStep = 0x0404,
  ProgressGetRange = 0x0407,
  ProgressGetPos = 0x0408,
  ProgressGetStep = 0x040D,
  User = 0x0400 + 0x100,
};

// Command ids of the standard dialog buttons.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// Notification code of a button click in a Command message.
inline constexpr int kButtonClicked = 0;

// Virtual keys that dialog navigation answers.
inline constexpr int kKeyReturn = 0x0D;
inline constexpr int kKeyEscape = 0x1B;

// System commands.
inline constexpr std::uint32_t kScMinimize = 0xF020;
inline constexpr std::uint32_t kScMaximize = 0xF030;
inline constexpr std::uint32_t kScClose = 0xF060;
inline constexpr std::uint32_t kScRestore = 0xF120;

// Show commands.
enum class ShowCommand { Hide, ShowNormal, Show, Minimize, Restore };

// Flags of a position change.
inline constexpr std::uint32_t kSwpNoSize = 0x0001;
inline constexpr std::uint32_t kSwpNoMove = 0x0002;
inline constexpr std::uint32_t kSwpShowWindow = 0x0040;
inline constexpr std::uint32_t kSwpHideWindow = 0x0080;

// The record a WindowPosChanging message carries; a handler may change it.
struct WindowPos {
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  std::uint32_t flags = 0;
};

// A window's handle: on Windows the system's own, elsewhere a number of the
// headless layer. 0: no window.
using WindowHandle = std::uintptr_t;

struct Message {
  WindowHandle window = 0;
  Msg message = Msg::User;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// The two 16-bit halves packed into one parameter, as a range is sent.
constexpr std::intptr_t MakeLong(int low, int high) {
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(high & 0xFFFF) << 16) |
                                    static_cast<std::uint32_t>(low & 0xFFFF));
}

}  // namespace qj
