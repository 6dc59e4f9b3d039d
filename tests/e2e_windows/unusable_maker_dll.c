/* Stand-ins for a maker's QJUsbPuIf.dll that the program must not use: built
   without one of the three functions (QJ_WITHOUT_<name>), or complete but for
   the other bitness. Nothing here is ever called. */
#ifndef QJ_WITHOUT_UsbGetDeviceNum
__declspec(dllexport) int UsbGetDeviceNum(void) { return 0; }
#endif
#ifndef QJ_WITHOUT_UsbGetDeviceInfo
__declspec(dllexport) int UsbGetDeviceInfo(int index, char* identification, char* deviceName) {
  (void)index;
  (void)identification;
  (void)deviceName;
  return 0;
}
#endif
#ifndef QJ_WITHOUT_UsbOpenBulk3
__declspec(dllexport) void* UsbOpenBulk3(const char* pipeName, const char* deviceName) {
  (void)pipeName;
  (void)deviceName;
  return (void*)0;
}
#endif
