#!/usr/bin/env bash
# Cross-builds the Windows program, its unit tests and window_probe into
# WINDOWS_BUILD, the one Windows build that all wine tests of a run share,
# and makes the metric-compatible Arial the wine prefixes get (fonts/).
# Idempotent: a second run rebuilds only what changed.
#
#   tests/windows/build.sh WINDOWS_BUILD [WARNINGS_AS_ERRORS]
#
# The Qt for Windows comes from scripts/get-qt-windows.sh, prebuilt only: a
# test run never starts the several-minute build of Qt itself.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="${1:?usage: $0 WINDOWS_BUILD [WARNINGS_AS_ERRORS]}"
werror="${2:-OFF}"

require_tools x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres cmake ninja
/usr/bin/python3 -c 'import fontTools' 2>/dev/null || skip "missing python3-fonttools; scripts/setup.sh installs it"
status=0
qt="$(bash "$root/scripts/get-qt-windows.sh" --prebuilt-only)" || status=$?
if ((status == 2)); then
    skip "no Qt for Windows (see above)"
elif ((status != 0)); then
    exit "$status"
fi

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -C "$root/cmake/WindowsCache.cmake" \
    -DCMAKE_TOOLCHAIN_FILE="$qt/mingw-w64-posix.cmake" -DCMAKE_PREFIX_PATH="$qt" \
    -DWITH_TESTS=ON -DWARNINGS_AS_ERRORS="$werror" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$here/wine-run.sh;--qt=$qt;--fonts=$build/fonts" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
cmake --build "$build"
/usr/bin/python3 "$here/make_arial.py" "$build/fonts"
