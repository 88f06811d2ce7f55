#!/usr/bin/env bash
# Builds the program and its test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer (-DWITH_ASAN=ON) in a folder of its own and
# runs the suite there, with the leak check of a scripted session of the
# real program. Any sanitizer report fails the run: AddressSanitizer and
# UndefinedBehaviorSanitizer stop the process at the first one, and
# LeakSanitizer turns the exit status non-zero at exit. The build is the
# release's clang's (SANITIZE_CC and SANITIZE_CXX choose others), which so
# builds the program and its tests and runs the suite, warnings as errors.
#
#   scripts/sanitize.sh              the suite less its slow tests
#   scripts/sanitize.sh -R hostile   extra arguments go to ctest
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ASAN_BUILD_DIR:-$root/build-asan}"

cc="${SANITIZE_CC:-clang}"
cxx="${SANITIZE_CXX:-clang++}"
command -v "$cxx" >/dev/null || { echo "sanitize.sh: $cxx not found (scripts/setup.sh installs clang)" >&2; exit 1; }
# A folder made with another compiler is made anew: CMake keeps the first.
if [[ -f "$build/CMakeCache.txt" ]] &&
    ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$(command -v "$cxx")" "$build/CMakeCache.txt"; then
    rm -rf "$build"
fi
CC="$cc" CXX="$cxx" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWITH_ASAN=ON -DWITH_TESTS=ON -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build"
# scripts/test.sh builds this with the others, before any test runs.
[[ "${SANITIZE_BUILD_ONLY:-0}" != 1 ]] || exit 0

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Third-party leaks only, each named in the file.
export LSAN_OPTIONS="suppressions=$root/tests/hardening/lsan.supp"

cd "$build"
unset DISPLAY WAYLAND_DISPLAY
# Left out: the slow tests (waits, kills and long runs find nothing more
# under the sanitizers), the Windows build's tests under wine and the
# packaging, which build their own programs; also the labels that
# SANITIZE_EXCLUDE names (scripts/test.sh runs the alone tests later).
exclude='slow|windows|package'
[[ -z "${SANITIZE_EXCLUDE:-}" ]] || exclude+="|$SANITIZE_EXCLUDE"
ctest --output-on-failure -j"${VARTEL_TEST_JOBS:-$(nproc)}" -LE "$exclude" "$@"
