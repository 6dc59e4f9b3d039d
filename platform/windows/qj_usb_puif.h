#pragma once

// The three calls of the printer maker's USB access library, QJUsbPuIf.dll, as
// the program imports them by name: through an import library made from
// platform/windows/QJUsbPuIf.def.in, and implemented again by the emulated
// library of the tests. What the program passes and relies on is written at
// qj::UsbLibrary (platform/usb_library.h).
//
// The maker does not say which calling convention the library uses. The build
// chooses one with QJ_MAKER_DLL_CALLING_CONVENTION: stdcall (the Windows API's
// own, the default) or cdecl; see docs/windows.md. On x86_64 there is only one
// convention and the choice changes nothing.
#if defined(QJ_USB_PUIF_CDECL)
#define QJ_USB_PUIF_CALL __cdecl
#else
#define QJ_USB_PUIF_CALL __stdcall
#endif

extern "C" {

// The number of devices the library can report.
int QJ_USB_PUIF_CALL UsbGetDeviceNum(void);

// Fills the two 256-byte buffers (zero-filled by the caller) of device index:
// its identification text and its device name. Nonzero on success.
int QJ_USB_PUIF_CALL UsbGetDeviceInfo(int index, char* identification, char* deviceName);

// Opens pipe "PIPE01" (written) or "PIPE02" (read) of the named device: a
// handle for ReadFile, WriteFile and CloseHandle, or INVALID_HANDLE_VALUE.
void* QJ_USB_PUIF_CALL UsbOpenBulk3(const char* pipeName, const char* deviceName);

}  // extern "C"
