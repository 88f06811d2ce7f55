#!/usr/bin/env bash
# Builds Vartel RNG with warnings as errors and runs the whole test suite,
# including the desktop tests, which start their own X servers (no DISPLAY
# is needed). Extra arguments go to ctest, e.g. `scripts/test.sh -L desktop`.
# VARTEL_BUILD_DIR moves the build folders (build/, build-asan/, build-fuzz/
# by default) to VARTEL_BUILD_DIR, VARTEL_BUILD_DIR-asan and -fuzz.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARTEL_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON -DWITH_TESTS=ON
cmake --build "$build"
cd "$build"
# Tests bring their own X servers; hiding the caller's desktop makes sure
# none of them can open a window on it by accident.
unset DISPLAY WAYLAND_DISPLAY
ctest --output-on-failure -j"$(nproc)" "$@"

# Hardening, a step of its own and only on a full run (arguments select
# tests of the main build): the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, with a leak-checked session of the program,
# then a one-minute run of each fuzz target.
if (($# == 0)); then
    ASAN_BUILD_DIR="${ASAN_BUILD_DIR:-${VARTEL_BUILD_DIR:+$build-asan}}" bash "$root/scripts/sanitize.sh"
    FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-${VARTEL_BUILD_DIR:+$build-fuzz}}" bash "$root/scripts/fuzz.sh" 60
fi
