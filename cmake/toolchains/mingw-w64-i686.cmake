# 32-bit Windows executables from Debian's mingw-w64 (i686, posix threads),
# the form the tool was first built in.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QJ_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
