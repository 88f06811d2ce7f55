#!/usr/bin/env bash
# Builds Vartel RNG with warnings as errors and runs the whole test suite,
# including the desktop tests, which start their own X servers (no DISPLAY
# is needed). Extra arguments go to ctest, e.g. `scripts/test.sh -L desktop`.
# VARTEL_BUILD_DIR moves the build folders (build/, build-asan/, build-fuzz/
# by default) to VARTEL_BUILD_DIR, VARTEL_BUILD_DIR-asan and -fuzz.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARTEL_BUILD_DIR:-$root/build}"

# Each step's result and time, said at the end.
steps=()
status=0
step() {
    local name=$1 start=$SECONDS result=passed
    shift
    "$@" || { result=FAILED; status=1; }
    steps+=("$(printf '%-11s %-7s %5d s' "$name" "$result" $((SECONDS - start)))")
    [[ "$result" == passed ]]
}
summary() {
    echo "test.sh: steps"
    printf '  %s\n' "${steps[@]}"
}

step setup bash "$root/scripts/setup.sh" || { summary; exit 1; }
configure_and_build() {
    cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON -DWITH_TESTS=ON &&
        cmake --build "$build"
}
step build configure_and_build || { summary; exit 1; }
cd "$build"
# Tests bring their own X servers; hiding the caller's desktop makes sure
# none of them can open a window on it by accident.
unset DISPLAY WAYLAND_DISPLAY
step suite ctest --output-on-failure -j"$(nproc)" "$@" || true

# Only on a full run (arguments select tests of the main build): the
# sources' layout, checked where Debian 12's clang-format is; then hardening,
# a step of its own: the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, with a leak-checked session of the program,
# then a run of each fuzz target, a minute long unless VARTEL_FUZZ_SECONDS
# says otherwise. Each runs whatever the suite's result, so that one
# failure hides none of the others.
if (($# == 0)); then
    format_check() { local rc=0; bash "$root/scripts/format.sh" --check || rc=$?; ((rc == 0 || rc == 77)); }
    step format format_check || true
    step sanitizers env ASAN_BUILD_DIR="${ASAN_BUILD_DIR:-${VARTEL_BUILD_DIR:+$build-asan}}" \
        bash "$root/scripts/sanitize.sh" || true
    step fuzz env FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-${VARTEL_BUILD_DIR:+$build-fuzz}}" \
        bash "$root/scripts/fuzz.sh" "${VARTEL_FUZZ_SECONDS:-60}" || true
fi
summary
exit "$status"
