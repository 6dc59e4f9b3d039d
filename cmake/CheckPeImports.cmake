# Checks a Windows program's or DLL's headers without running it (cmake -P):
#   -DOBJDUMP=<objdump> -DFILE=<file> -DMACHINE=<pei-x86-64|pei-i386>
#   -DSUBSYSTEM=<Windows GUI|Windows CUI> -DSYSTEM_DLLS=<a,b,...>
#   [-DREQUIRED_IMPORTS=<dll:function,function,...>]
#   [-DDELAY_IMPORTS=<dll:function,function,...>]
#   [-DREQUIRED_EXPORTS=<function,function,...>]
# The file must be of the machine and subsystem given, import the required
# functions by name from their DLL, export the required functions by name,
# and import nothing from any other DLL than those (a compiler runtime DLL
# such as libstdc++-6.dll would have to travel with the program).
#
# A delay-loaded DLL must not stand among the imports that the system's
# loader resolves at the start. GNU ld leaves the header's delay-import
# directory empty, so its import is read from the file's symbols instead
# (the file must not be stripped): the import descriptor that the delay
# import library brings, and for each function the import address that its
# call goes through; and the DLL's name and the functions' names must be in
# the file, where the descriptor's name tables hold them.
cmake_policy(VERSION 3.25)

foreach(var OBJDUMP FILE MACHINE SUBSYSTEM SYSTEM_DLLS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckPeImports.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed")
endif()

set(problems "")
if(NOT dump MATCHES "file format ${MACHINE}\n")
  string(REGEX MATCH "file format [^\n]*" found "${dump}")
  list(APPEND problems "not ${MACHINE} but ${found}")
endif()
if(NOT dump MATCHES "Subsystem[\t ]+[0-9a-f]+[\t ]+\\(${SUBSYSTEM}\\)")
  list(APPEND problems "not of the subsystem ${SUBSYSTEM}")
endif()

# The import tables: "DLL Name: X" followed by its functions by name.
string(REGEX MATCHALL "DLL Name: [^\n]+" dll_lines "${dump}")
string(REPLACE "," ";" SYSTEM_DLLS "${SYSTEM_DLLS}")
set(allowed_lower "")
foreach(dll IN LISTS SYSTEM_DLLS)
  string(TOLOWER "${dll}" dll)
  list(APPEND allowed_lower "${dll}")
endforeach()
set(imported "")
foreach(line IN LISTS dll_lines)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  list(APPEND imported "${dll}")
  string(TOLOWER "${dll}" lower)
  set(required FALSE)
  foreach(requirement IN LISTS REQUIRED_IMPORTS)
    string(REGEX REPLACE ":.*" "" required_dll "${requirement}")
    string(TOLOWER "${required_dll}" required_dll)
    if(lower STREQUAL required_dll)
      set(required TRUE)
    endif()
  endforeach()
  if(NOT required AND NOT lower IN_LIST allowed_lower)
    list(APPEND problems "imports from ${dll}, which is neither a system DLL nor required")
  endif()
endforeach()

foreach(requirement IN LISTS REQUIRED_IMPORTS)
  string(REGEX REPLACE ":.*" "" dll "${requirement}")
  string(REGEX REPLACE "^[^:]*:" "" functions "${requirement}")
  string(REPLACE "," ";" functions "${functions}")
  string(FIND "${dump}" "DLL Name: ${dll}\n" at)
  if(at EQUAL -1)
    list(APPEND problems "does not import ${dll}")
    continue()
  endif()
  # This DLL's table runs up to the next blank line.
  string(SUBSTRING "${dump}" ${at} -1 table)
  string(FIND "${table}" "\n\n" end)
  string(SUBSTRING "${table}" 0 ${end} table)
  foreach(function IN LISTS functions)
    if(NOT table MATCHES "\n\t[0-9a-f]+\t +[0-9]+  ${function}\n" AND NOT table MATCHES "\n\t[0-9a-f]+\t +[0-9]+  ${function}$")
      list(APPEND problems "does not import ${function} by name from ${dll}")
    endif()
  endforeach()
endforeach()

if(DEFINED DELAY_IMPORTS)
  string(REGEX REPLACE ":.*" "" dll "${DELAY_IMPORTS}")
  string(REGEX REPLACE "^[^:]*:" "" functions "${DELAY_IMPORTS}")
  string(REPLACE "," ";" functions "${functions}")
  if(dump MATCHES "DLL Name: ${dll}\n")
    list(APPEND problems "imports ${dll} at its start instead of delay-loading it")
  endif()
  execute_process(COMMAND ${OBJDUMP} -t ${FILE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT symbols MATCHES " __DELAY_IMPORT_DESCRIPTOR_")
    list(APPEND problems "has no delay-import descriptor (or no symbols)")
  endif()
  file(STRINGS ${FILE} names REGEX "^(${dll}|Usb[A-Za-z0-9]+)$")
  if(NOT "${dll}" IN_LIST names)
    list(APPEND problems "does not name ${dll}")
  endif()
  foreach(function IN LISTS functions)
    # x86_64: __imp_F; i686: __imp__F, with @N for stdcall.
    if(NOT symbols MATCHES " __imp__?${function}(@[0-9]+)?\n")
      list(APPEND problems "does not delay-import ${function} from ${dll}")
    endif()
    if(NOT function IN_LIST names)
      list(APPEND problems "does not name ${function}")
    endif()
  endforeach()
endif()

string(REPLACE "," ";" exports "${REQUIRED_EXPORTS}")
foreach(function IN LISTS exports)
  if(NOT dump MATCHES "\n\t\\[ *[0-9]+\\] ${function}\n")
    list(APPEND problems "does not export ${function} by name")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${FILE}:\n  ${text}\nImported DLLs: ${imported}")
endif()
message(STATUS "${FILE}: ${MACHINE}, ${SUBSYSTEM}; imports ${imported}")
