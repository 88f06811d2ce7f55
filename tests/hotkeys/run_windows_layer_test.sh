#!/usr/bin/env bash
# Cross-builds the Windows hotkey layer with its test program (mingw-w64,
# statically linked) and runs it under wine, in a private Xvfb and a fresh
# wine prefix that are both removed afterwards.
#
#   tests/hotkeys/run_windows_layer_test.sh [--werror] [BUILD_DIR]
#
# Exits 77 (CTest's skip) when the cross compiler, wine or Xvfb is missing;
# scripts/setup.sh installs them.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$here/../../src/hotkeys"
flags=()
if [[ "${1:-}" == --werror ]]; then
    flags+=(-Werror)
    shift
fi

cxx=x86_64-w64-mingw32-g++-posix
wine="$(command -v wine64 || true)"
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
wineserver="$(command -v wineserver || true)"
[[ -n "$wineserver" ]] || wineserver=/usr/lib/wine/wineserver
for tool in "$cxx" "$wine" "$wineserver" Xvfb; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool not found; scripts/setup.sh installs it"
        exit 77
    fi
done

work="$(mktemp -d -t hotkeys-wine.XXXXXX)"
out="${1:-$work}"
mkdir -p "$out"
xvfb=""
cleanup() {
    local status=$?
    trap - EXIT
    if [[ -d "$work/prefix" ]]; then
        WINEPREFIX="$work/prefix" "$wineserver" -k 2>/dev/null || true
    fi
    if [[ -n "$xvfb" ]]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

started=$SECONDS
exe="$out/windows_layer_test.exe"
"$cxx" -std=c++20 -O1 -static -Wall -Wextra -Wpedantic "${flags[@]}" -I"$src" -I"$src/private" \
    "$src/key_names.cpp" "$src/hotkey_facility_windows.cpp" "$src/hotkey_platform_windows.cpp" \
    "$here/windows_layer_test.cpp" -o "$exe"
built=$SECONDS
echo "built $exe in $((built - started)) s"

# Wine's window and input driver needs an X display even for a console
# program; the server writes its display number to the pipe when it is ready.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/displayfd" </dev/null >"$work/Xvfb.log" 2>&1 &
xvfb=$!
display=""
read -r -t 20 display <"$work/displayfd" || true
if [[ ! "$display" =~ ^[0-9]+$ ]]; then
    echo "Xvfb did not start:" >&2
    cat "$work/Xvfb.log" >&2
    exit 1
fi

# A prefix of its own: two runs sharing one would share one desktop and
# collide on their hotkeys. The home keeps wine away from the user's.
mkdir -p "$work/home"
status=0
env -u WAYLAND_DISPLAY DISPLAY=":$display" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" WINEPREFIX="$work/prefix" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
    timeout 180 "$wine" "$exe" || status=$?
echo "ran under wine in $((SECONDS - built)) s (a fresh prefix included), exit status $status"
exit "$status"
