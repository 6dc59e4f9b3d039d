# Checks a Windows program's or DLL's headers without running it (cmake -P):
#   -DOBJDUMP=<objdump> -DFILE=<file> -DMACHINE=<pei-x86-64|pei-i386>
#   -DSUBSYSTEM=<Windows GUI|Windows CUI> -DSYSTEM_DLLS=<a,b,...>
#   [-DREQUIRED_IMPORTS=<dll:function,function,...>]
#   [-DREQUIRED_EXPORTS=<function,function,...>]
# The file must be of the machine and subsystem given, import the required
# functions by name from their DLL, export the required functions by name,
# and import nothing from any other DLL than those (a compiler runtime DLL
# such as libstdc++-6.dll would have to travel with the program).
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
