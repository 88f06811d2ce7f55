# Initial cache of a cross build of the Windows program (cmake -C), shared by
# scripts/windows.sh and the wine tests' build so that the tested program is
# built as the shipped one. The Qt folder comes on the command line:
#   -DCMAKE_TOOLCHAIN_FILE=QT/mingw-w64-posix.cmake -DCMAKE_PREFIX_PATH=QT
# and its toolchain file points the build at the Qt's own host tools (host/).
set(CMAKE_BUILD_TYPE Release CACHE STRING "")
# -O2 rather than CMake's -O3: GCC 12's -O3 warns falsely inside libstdc++
# (-Wrestrict on string concatenation), and warnings are errors in CI.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
