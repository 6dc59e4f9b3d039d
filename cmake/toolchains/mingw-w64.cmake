# Shared part of the mingw-w64 toolchains: Debian's cross compilers with the
# posix thread model (std::thread, std::mutex), linked statically so that no
# compiler runtime DLL has to travel with the executables. The including file
# sets QJ_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QJ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QJ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QJ_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${QJ_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${QJ_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${QJ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
