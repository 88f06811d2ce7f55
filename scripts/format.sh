#!/usr/bin/env bash
# Lays the C++ sources out as .clang-format says, or with --check only says
# which files differ (and fails then). The layout is clang-format 14's, the
# version of Debian 12: later versions break some lines differently, so the
# check skips (status 77) where clang-format 14 is missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
format=clang-format-14
if ! command -v "$format" >/dev/null; then
    echo "format.sh: skipped, $format is not installed (the layout is that version's)"
    exit 77
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "format.sh: skipped, not a git checkout (the files are git's list)"
    exit 77
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ "${1:-}" != --check ]]; then
    "$format" -i "${files[@]}"
    exit 0
fi
differ=()
for file in "${files[@]}"; do
    "$format" --dry-run -Werror "$file" >/dev/null 2>&1 || differ+=("$file")
done
if ((${#differ[@]})); then
    echo "format.sh: laid out otherwise than .clang-format says (scripts/format.sh mends them):"
    printf '  %s\n' "${differ[@]}"
    exit 1
fi
echo "format.sh: ${#files[@]} files as .clang-format says"
