#!/usr/bin/env bash
# The benchmark: builds the program and its floor in Release, measures them
# side by side on X servers of its own and prints the table. Also writes
# bench/results.md and bench/digits.png. Start-up, the drag and the panel are
# measured twice: on all cores, then with everything pinned to two cores
# (taskset's way, through the affinity that every child inherits).
#   bench/run.sh                the full run (about fifteen minutes)
#   bench/run.sh --quick        fewer runs and shorter idle windows
#   bench/run.sh --cores 6,7    the pinned pass on these cores (default: the
#                               last two; --cores none leaves it out)
#   bench/run.sh --only startup,drag,panel   some figures only
# BUILD_DIR overrides the build folder (default: build-bench in the tree).
# Only the full run writes bench/results.md and bench/digits.png, whose
# first line names the commit measured, and the copy of the table in
# docs/performance.md; a run with --quick or --only writes
# its table and plot into the build folder's bench/ instead, so that the
# committed table stays one run of one commit.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWITH_BENCH=ON -DWITH_TESTS=OFF >/dev/null
cmake --build "$build" --target vartel-rng vartel-floor vartel-rng-unscheduled vartel-draw-bench

# Debian's interpreter, which has python3-xlib, whatever else is on PATH.
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3
mkdir -p "$build/bench/bin"
for program in src/vartel-rng bench/vartel-floor bench/vartel-rng-unscheduled bench/vartel-draw-bench; do
    ln -sf "$build/$program" "$build/bench/bin/"
done
out="$here"
for arg in "$@"; do
    [[ "$arg" == --quick || "$arg" == --only || "$arg" == --only=* ]] && out="$build/bench"
done
# The commit measured, and whether the tree differed from it in what the
# figures depend on.
commit="$(git -C "$root" rev-parse --short=12 HEAD 2>/dev/null || echo unknown)"
if [[ -n "$(git -C "$root" status --porcelain -- src bench cmake CMakeLists.txt 2>/dev/null)" ]]; then
    commit+=" with changes not committed"
fi
docs=()
[[ "$out" != "$here" ]] || docs=(--docs "$root/docs/performance.md")
"$python" "$here/measure.py" --bin "$build/bench/bin" --commit "$commit" \
    --markdown "$out/results.md" --plot "$out/digits.png" "${docs[@]}" "$@"
[[ "$out" == "$here" ]] || echo "bench/run.sh: a partial run; its table is in $out/results.md"
