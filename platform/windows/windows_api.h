#pragma once

// The Windows API for the platform layer's Windows files. The headers'
// A/W macros whose names this project uses for its own functions are
// removed, so that qj::GetPrivateProfileString and the like keep their names.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef DefWindowProc
#undef DispatchMessage
#undef GetDlgItemText
#undef GetPrivateProfileInt
#undef GetPrivateProfileString
#undef GetWindowText
#undef LoadString
#undef PeekMessage
#undef IsDialogMessage
#undef PostMessage
#undef SendDlgItemMessage
#undef SendMessage
#undef SetDlgItemText
#undef SetWindowText
