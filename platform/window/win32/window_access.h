#pragma once

#include "platform/window/window.h"
#include "platform/windows/windows_api.h"

namespace qj {

inline HWND ToHwnd(WindowHandle handle) { return reinterpret_cast<HWND>(handle); }

// How the system's window procedures reach the window objects of the
// Windows backend.
struct WindowAccess {
  // The object bound to the window, or null.
  static Window* ObjectOf(HWND hwnd);
  // Binds the object to the system's window; counted as a window created on
  // this thread.
  static void Attach(Window& window, HWND hwnd);
  // Lets go of the window: the object no longer exists as a window.
  static void Detach(Window& window);
  // Hands a message of the window to its object's WindowProc. False when
  // the system's default handling is wanted: the object asked for it, or
  // there is no object.
  static bool Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
};

}  // namespace qj
