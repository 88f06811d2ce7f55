#!/usr/bin/env bash
# Builds Vartel RNG with warnings as errors and runs the whole test suite,
# including the desktop tests, which start their own X servers (no DISPLAY
# is needed). Extra arguments go to ctest, e.g. `scripts/test.sh -L desktop`.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON -DWITH_TESTS=ON
cmake --build "$build"
cd "$build"
# Tests bring their own X servers; hiding the caller's desktop makes sure
# none of them can open a window on it by accident.
unset DISPLAY WAYLAND_DISPLAY
ctest --output-on-failure -j"$(nproc)" "$@"
