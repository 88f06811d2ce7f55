#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs each for a while,
# all at once, starting from the committed seeds.
#
#   scripts/fuzz.sh              60 s per target (the CI run)
#   scripts/fuzz.sh 3600         an hour per target
#   scripts/fuzz.sh 600 -max_len=70000   extra arguments go to every target
#
# New inputs go to a working corpus in the build folder (the committed seeds
# stay small); a crash is saved under build-fuzz/artifacts/ and fails the run.
# Replay one with: build-fuzz/fuzz_whole_number build-fuzz/artifacts/crash-...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
shift $(($# > 0 ? 1 : 0))
targets=(whole_number key_names)

cxx="${FUZZ_CXX:-clang++}"
command -v "$cxx" >/dev/null || { echo "fuzz.sh: $cxx not found (scripts/setup.sh installs it)" >&2; exit 1; }
CXX="$cxx" cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build"

mkdir -p "$build/artifacts"
pids=()
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    extra=()
    [[ -f "$root/fuzz/$target.dict" ]] && extra+=(-dict="$root/fuzz/$target.dict")
    # Each target gets one core; the working corpus comes first so that new
    # finds are written there, the committed seeds are read only.
    "$build/fuzz_$target" "$corpus" "$root/fuzz/corpus/$target" \
        -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" "${extra[@]}" "$@" \
        >"$build/$target.log" 2>&1 &
    pids+=($!)
done

status=0
passed=0
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    if wait "${pids[$i]}"; then
        result=ok
        passed=$((passed + 1))
    else
        result=FAILED
        status=1
    fi
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/$target.log")
    units=$(find "$build/corpus/$target" -type f | wc -l)
    echo "fuzz $target: $result, ${execs:-?} executions in ${seconds} s (${rate:-?}/s), working corpus $units inputs"
    if [[ "$result" == FAILED ]]; then
        tail -n 60 "$build/$target.log" >&2
    fi
done
echo "fuzz: $passed passed, $((${#targets[@]} - passed)) failed"
exit "$status"
