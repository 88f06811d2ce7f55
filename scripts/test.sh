#!/usr/bin/env bash
# Builds Vartel RNG with warnings as errors and runs the whole test suite,
# including the desktop tests, which start their own X servers (no DISPLAY
# is needed). Extra arguments go to ctest, e.g. `scripts/test.sh -L desktop`,
# and then only the main build's suite runs.
#
# The steps of a full run, each said with its result and time at the end:
#   setup       scripts/setup.sh
#   build       the program and its tests (GCC, or CXX), and the
#               sanitizers' build (clang) when that step is to come
#   clang       the program and its tests built again with the release's
#               clang, warnings as errors, and the unit tests run there;
#               left out where the sanitizers' step runs, whose build is
#               clang's
#   suite       ctest, less the tests labelled "alone"
#   format      the sources' layout, checked with Debian 12's clang-format
#   sanitizers  the suite again under AddressSanitizer and
#               UndefinedBehaviorSanitizer (scripts/sanitize.sh)
#   alone       the tests that need the machine to themselves (label
#               "alone"), one after the other, in the main build and then
#               in the sanitizers' build
#   fuzz        each fuzz target, a minute long unless VARTEL_FUZZ_SECONDS
#               says otherwise; beside the alone tests when there are cores
#               for both, since fuzzing neither writes to disk nor waits
# Each runs whatever the others' results, so that one failure hides none of
# the others.
#
# VARTEL_STEPS names the steps to run (all of them by default); .ci/run
# uses it to run the releases side by side and their alone tests after.
# VARTEL_SUITE_EXCLUDE: a label pattern the suite leaves out besides
# "alone" (e.g. slow). VARTEL_TEST_JOBS: ctest's parallel jobs (the cores).
# VARTEL_BUILD_DIR moves the build folders (build/, build-asan/,
# build-clang/, build-fuzz/ by default) to VARTEL_BUILD_DIR,
# VARTEL_BUILD_DIR-asan, -clang and -fuzz.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARTEL_BUILD_DIR:-$root/build}"
jobs="${VARTEL_TEST_JOBS:-$(nproc)}"
if (($#)); then
    steps_wanted="setup build suite"
else
    steps_wanted="${VARTEL_STEPS:-setup build clang suite format sanitizers alone fuzz}"
fi
wanted() { [[ " $steps_wanted " == *" $1 "* ]]; }
asan_build="${ASAN_BUILD_DIR:-${VARTEL_BUILD_DIR:+$build-asan}}"
asan_build="${asan_build:-$root/build-asan}"

# Each step's result and time, said at the end.
steps=()
status=0
record() {
    local name=$1 start=$2 result=$3
    [[ "$result" == passed ]] || status=1
    steps+=("$(printf '%-11s %-7s %5d s' "$name" "$result" $((SECONDS - start)))")
}
step() {
    local name=$1 start=$SECONDS result=passed
    shift
    "$@" || result=FAILED
    record "$name" "$start" "$result"
    [[ "$result" == passed ]]
}
summary() {
    echo "test.sh: steps"
    printf '  %s\n' "${steps[@]}"
}

if wanted setup; then
    step setup bash "$root/scripts/setup.sh" || { summary; exit 1; }
fi
# With the sanitizers' build too when that step comes later: the builds,
# which take every core, are over before any test runs.
configure_and_build() {
    cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON -DWITH_TESTS=ON &&
        cmake --build "$build" || return 1
    if wanted sanitizers; then
        env ASAN_BUILD_DIR="$asan_build" SANITIZE_BUILD_ONLY=1 bash "$root/scripts/sanitize.sh"
    fi
}
if wanted build; then
    step build configure_and_build || { summary; exit 1; }
fi
cd "$build"
# Tests bring their own X servers; hiding the caller's desktop makes sure
# none of them can open a window on it by accident.
unset DISPLAY WAYLAND_DISPLAY

if (($#)); then
    step suite ctest --output-on-failure -j"$jobs" "$@" || true
    summary
    exit "$status"
fi

# Where the sanitizers' step runs, its build is clang's and runs the whole
# suite; this step is for the runs without it (the Debian roots).
if wanted clang && ! wanted sanitizers; then
    clang_build() {
        local dir="${VARTEL_BUILD_DIR:+$build-clang}"
        dir="${dir:-$root/build-clang}"
        command -v clang++ >/dev/null || { echo "test.sh: clang++ not found (scripts/setup.sh installs it)" >&2; return 1; }
        CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON -DWITH_TESTS=ON >/dev/null &&
            cmake --build "$dir" &&
            (cd "$dir" && ctest --output-on-failure -j"$jobs" -L unit)
    }
    step clang clang_build || true
fi

if wanted suite; then
    exclude=alone
    [[ -z "${VARTEL_SUITE_EXCLUDE:-}" ]] || exclude+="|$VARTEL_SUITE_EXCLUDE"
    step suite ctest --output-on-failure -j"$jobs" -LE "$exclude" || true
fi
if wanted format; then
    format_check() { local rc=0; bash "$root/scripts/format.sh" --check || rc=$?; ((rc == 0 || rc == 77)); }
    step format format_check || true
fi
if wanted sanitizers; then
    step sanitizers env ASAN_BUILD_DIR="$asan_build" SANITIZE_EXCLUDE=alone \
        VARTEL_TEST_JOBS="$jobs" bash "$root/scripts/sanitize.sh" || true
fi
fuzz() {
    env FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-${VARTEL_BUILD_DIR:+$build-fuzz}}" \
        bash "$root/scripts/fuzz.sh" "${VARTEL_FUZZ_SECONDS:-60}"
}
# The main build's alone tests, then the sanitizer build's when this run
# made it (or VARTEL_ALONE_SANITIZED=1 says an earlier one did).
alone() {
    local rc=0
    ctest --output-on-failure -L alone ${VARTEL_SUITE_EXCLUDE:+-LE "$VARTEL_SUITE_EXCLUDE"} || rc=1
    if wanted sanitizers || [[ "${VARTEL_ALONE_SANITIZED:-0}" == 1 ]]; then
        env ASAN_BUILD_DIR="$asan_build" VARTEL_TEST_JOBS=1 bash "$root/scripts/sanitize.sh" -L alone || rc=1
    fi
    return "$rc"
}
if wanted alone && wanted fuzz && ((jobs >= 8)); then
    # The fuzz targets take a core each; the alone tests' waits are for the
    # disk and the X servers, which fuzzing leaves alone.
    fuzz_log="$(mktemp)"
    fuzz_start=$SECONDS
    (
        rc=0
        fuzz || rc=$?
        echo "fuzz ended after $((SECONDS - fuzz_start)) s"
        exit "$rc"
    ) >"$fuzz_log" 2>&1 &
    fuzz_pid=$!
    step alone alone || true
    fuzz_result=passed
    wait "$fuzz_pid" || fuzz_result=FAILED
    cat "$fuzz_log"
    rm -f "$fuzz_log"
    # Its time is the alone tests', which it ran beside.
    record "fuzz" "$fuzz_start" "$fuzz_result"
else
    if wanted alone; then step alone alone || true; fi
    if wanted fuzz; then step fuzz fuzz || true; fi
fi
summary
exit "$status"
