# The Windows build (the windows and windows-x86 presets, mingw-w64): the
# resource compiler, and Wine for everything the build and the tests run.
if(NOT WIN32)
  return()
endif()

enable_language(RC)
# The resource files are UTF-8 (the Japanese message table).
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")

# Wine runs 64-bit programs only on this kind of machine: the 32-bit build
# is built and checked, not run.
set(QJ_WINE_RUNS_BUILD OFF)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(QJ_WINE wine)
  if(QJ_WINE)
    set(QJ_WINE_RUNS_BUILD ON)
  else()
    message(WARNING "No wine on the PATH: the Windows programs are built but their tests cannot run")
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
