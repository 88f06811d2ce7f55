# CMake toolchain for Windows x86_64 programs built with Debian's mingw-w64
# (posix threads) against a cross-built Qt. scripts/get-qt-windows.sh copies
# this file into the Qt folder it makes, as mingw-w64-posix.cmake, so that the
# folder is self-contained wherever it is unpacked.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${TOOLCHAIN_PREFIX}-windres)
# Package look-ups are confined to the search roots, so the Qt folder must be one.
if(NOT DEFINED QTWIN_QT_PREFIX)
  get_filename_component(QTWIN_QT_PREFIX "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX} ${QTWIN_QT_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# moc, rcc and uic must be of the same Qt version as the target Qt; the
# distribution's may be older. The Qt folder carries Linux builds of them in
# host/, which win over any QT_HOST_PATH given before (an old cache naming
# /usr, say).
if(EXISTS "${QTWIN_QT_PREFIX}/host/lib/cmake/Qt6HostInfo/Qt6HostInfoConfig.cmake")
  set(QT_HOST_PATH "${QTWIN_QT_PREFIX}/host" CACHE PATH "Qt host tools of the Qt folder" FORCE)
  set(QT_HOST_PATH_CMAKE_DIR "${QTWIN_QT_PREFIX}/host/lib/cmake" CACHE PATH "" FORCE)
endif()
