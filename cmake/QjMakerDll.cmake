# The printer maker's USB access library, QJUsbPuIf.dll, in the Windows build:
# its .def file, the import library the executable links against (so the
# three functions are imported by name), and the calling convention.
#
# The import is delay-loaded: the system's loader does not look for the DLL
# when the program starts, but at the first call, which the program makes only
# once it has loaded the DLL and found the three functions itself
# (printer/maker_dll_library.cpp). A DLL that is missing, lacks a function or
# is of the other bitness then ends the run as a USB library that cannot
# start does, instead of a system error box that waits for a click.
#
# The maker does not document the convention of its functions. It is one
# build-time switch, QJ_MAKER_DLL_CALLING_CONVENTION: stdcall (the Windows
# API's convention, the default) or cdecl. It matters for the 32-bit build
# only; see docs/windows.md.
set(QJ_MAKER_DLL_CALLING_CONVENTION "stdcall" CACHE STRING
    "Calling convention of QJUsbPuIf.dll's functions: stdcall or cdecl")
set_property(CACHE QJ_MAKER_DLL_CALLING_CONVENTION PROPERTY STRINGS stdcall cdecl)
if(NOT QJ_MAKER_DLL_CALLING_CONVENTION MATCHES "^(stdcall|cdecl)$")
  message(FATAL_ERROR "QJ_MAKER_DLL_CALLING_CONVENTION must be stdcall or cdecl, "
                      "not \"${QJ_MAKER_DLL_CALLING_CONVENTION}\"")
endif()

# A 32-bit stdcall function's symbol carries the bytes of its arguments
# (UsbGetDeviceInfo@12); the library exports and the executable imports the
# plain names.
set(QJ_USB_PUIF_KILL_AT "")
set(arguments_0 "")
set(arguments_8 "")
set(arguments_12 "")
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND QJ_MAKER_DLL_CALLING_CONVENTION STREQUAL "stdcall")
  set(QJ_USB_PUIF_KILL_AT --kill-at)
  set(arguments_0 "@0")
  set(arguments_8 "@8")
  set(arguments_12 "@12")
endif()
set(QJ_USB_PUIF_DEF "${PROJECT_BINARY_DIR}/QJUsbPuIf.def")
file(CONFIGURE OUTPUT "${QJ_USB_PUIF_DEF}" CONTENT
"; The exports of the printer maker's USB access library, by name.
LIBRARY QJUsbPuIf.dll
EXPORTS
  UsbGetDeviceNum${arguments_0}
  UsbGetDeviceInfo${arguments_12}
  UsbOpenBulk3${arguments_8}
")

set(import_library "${PROJECT_BINARY_DIR}/libQJUsbPuIf.a")
add_custom_command(
  OUTPUT "${import_library}"
  COMMAND ${CMAKE_DLLTOOL} ${QJ_USB_PUIF_KILL_AT} --input-def "${QJ_USB_PUIF_DEF}"
          --dllname QJUsbPuIf.dll --output-delaylib "${import_library}"
  DEPENDS "${QJ_USB_PUIF_DEF}"
  COMMENT "Making the import library of QJUsbPuIf.dll"
  VERBATIM)
add_custom_target(qj_usb_puif_import_library DEPENDS "${import_library}")

# Link against this to import the three functions; it carries the convention.
add_library(qj_usb_puif_import INTERFACE)
target_link_libraries(qj_usb_puif_import INTERFACE "${import_library}")
add_dependencies(qj_usb_puif_import qj_usb_puif_import_library)
if(QJ_MAKER_DLL_CALLING_CONVENTION STREQUAL "cdecl")
  target_compile_definitions(qj_usb_puif_import INTERFACE QJ_USB_PUIF_CDECL)
endif()
