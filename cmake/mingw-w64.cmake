# Cross-compiles for Windows with Debian's MinGW-w64 (posix thread model, so
# that std::thread and std::mutex work).  BMS_MINGW_ARCH picks the target:
# i686 (32-bit, the default) or x86_64; BMS_MINGW_QT names a Qt for MinGW.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT BMS_MINGW_ARCH)
  set(BMS_MINGW_ARCH i686)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${BMS_MINGW_ARCH})
set(BMS_MINGW_TRIPLET ${BMS_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${BMS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BMS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BMS_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${BMS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(BMS_MINGW_QT)
  # The window's build (mingw64-gui preset): the Qt that scripts/qt-mingw.sh
  # built lies outside the MinGW root, its host tools are Debian's own, and
  # its DLLs use the shared C++ runtime, which the programs then share.
  list(APPEND CMAKE_FIND_ROOT_PATH ${BMS_MINGW_QT})
  list(APPEND CMAKE_PREFIX_PATH ${BMS_MINGW_QT})
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
else()
  # One self-contained .exe: no libstdc++, libgcc or winpthread DLL to ship.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
