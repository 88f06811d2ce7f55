#!/usr/bin/env bash
# Builds the Windows program (x86_64, mingw-w64) and packs it as the NSIS
# installer and the portable ZIP, installing what the build needs first:
#
#   scripts/windows.sh [BUILD_DIR]      (default: build-windows/)
#
# Leaves BUILD_DIR/VartelRNG-<version>-win64.exe and .zip. The Qt for
# Windows comes from scripts/get-qt-windows.sh (a prebuilt archive when
# there is one, else built from Debian's source once, in a few minutes).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-windows}"

bash "$root/scripts/setup.sh"
qt="$(bash "$root/scripts/get-qt-windows.sh")"

cmake -S "$root" -B "$build" -G Ninja -C "$root/cmake/WindowsCache.cmake" \
    -DCMAKE_TOOLCHAIN_FILE="$qt/mingw-w64-posix.cmake" -DCMAKE_PREFIX_PATH="$qt" \
    -DWITH_TESTS=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/VartelRNG-*-win64.exe "$build"/VartelRNG-*-win64.zip
(cd "$build" && cpack -G "NSIS;ZIP")
echo
echo "Windows installer and portable ZIP:"
ls -1 "$build"/VartelRNG-*-win64.exe "$build"/VartelRNG-*-win64.zip
