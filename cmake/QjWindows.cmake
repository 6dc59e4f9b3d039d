# The Windows build (the windows and windows-x86 presets, mingw-w64): the
# resource compiler, and Wine for everything the build and the tests run.
if(NOT WIN32)
  return()
endif()

enable_language(RC)
# The resource files are UTF-8 (the Japanese message table).
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")

# Wine runs the programs of both builds: the 64-bit ones with Debian's wine64,
# the 32-bit ones (the build that ships) with wine32, where the machine runs
# 32-bit programs at all (tools/wine32-works.sh).
# QJ_RUN_WINE_TESTS=OFF builds the tests and checks the programs' headers
# without running anything under Wine: tools/test.sh does so for the Windows
# build that is not the one tested on this machine.
option(QJ_RUN_WINE_TESTS "Run the Windows tests under Wine where it can run this build's programs" ON)
set(QJ_WINE_RUNS_BUILD OFF)
if(CMAKE_CROSSCOMPILING AND NOT QJ_RUN_WINE_TESTS)
  message(STATUS "QJ_RUN_WINE_TESTS is off: the tests are built, and only the programs' headers are checked")
elseif(CMAKE_CROSSCOMPILING)
  find_program(QJ_WINE wine)
  set(wine32_works TRUE)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/tools/wine32-works.sh RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      set(wine32_works FALSE)
    endif()
  endif()
  if(NOT QJ_WINE)
    message(WARNING "No wine on the PATH: the Windows programs are built but their tests cannot run")
  elseif(NOT wine32_works)
    message(WARNING "Wine cannot run 32-bit programs on this machine (no wine32:i386, or a kernel that runs "
                    "no 32-bit code): the programs are built and checked, their tests cannot run")
  else()
    set(QJ_WINE_RUNS_BUILD ON)
  endif()
endif()

if(QJ_WINE_RUNS_BUILD)
  # One private Wine prefix per build tree, made on first use by
  # tools/wine-prefix.sh (headless: the null graphics driver, no crash
  # dialog). Programs run quietly (WINEDEBUG=-all).
  set(QJ_WINE_PREFIX "${PROJECT_BINARY_DIR}/wine-prefix")
  set(QJ_WINE_RUN "${PROJECT_SOURCE_DIR}/tools/wine-run.sh")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QJ_WINE_RUN};${QJ_WINE_PREFIX}")
endif()

# The printer maker's QJUsbPuIf.dll: its import library and the emulated
# library's exports.
include(QjMakerDll)

# qj_check_pe(<test> <target> <subsystem> [-DREQUIRED_...=...]): a test that
# checks the target's headers with cmake/CheckPeImports.cmake, without running
# it. The DLLs a program may import besides the required ones are the
# system's own.
set(QJ_SYSTEM_DLLS "KERNEL32.dll,msvcrt.dll,USER32.dll,GDI32.dll,COMCTL32.dll,ADVAPI32.dll")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(QJ_PE_MACHINE pei-x86-64)
else()
  set(QJ_PE_MACHINE pei-i386)
endif()
function(qj_check_pe name target subsystem)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DFILE=$<TARGET_FILE:${target}> -DMACHINE=${QJ_PE_MACHINE}
            "-DSUBSYSTEM=${subsystem}" -DSYSTEM_DLLS=${QJ_SYSTEM_DLLS} ${ARGN}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckPeImports.cmake)
  set_tests_properties(${name} PROPERTIES LABELS unit)
endfunction()
