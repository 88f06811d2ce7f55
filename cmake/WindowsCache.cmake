# Initial cache of a cross build of the Windows program (cmake -C), shared by
# scripts/windows.sh and the wine tests' build so that the tested program is
# built as the shipped one. The Qt folder comes on the command line:
#   -DCMAKE_TOOLCHAIN_FILE=QT/mingw-w64-posix.cmake -DCMAKE_PREFIX_PATH=QT
set(CMAKE_BUILD_TYPE Release CACHE STRING "")
# -O2 rather than CMake's -O3: GCC 12's -O3 warns falsely inside libstdc++
# (-Wrestrict on string concatenation), and warnings are errors in CI.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
# The host's moc, rcc and uic (qt6-base-dev-tools, the same Qt version)
# serve the cross build.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
