#!/usr/bin/env bash
# The portable program, unpacked from the ZIP, under wine: it carries the Qt
# it was built with, its window appears frameless, above all others, of the
# size Arial's metrics give, where the store placed it, a
# Ctrl+Alt+R typed in another process draws a new number, closing it through
# the window manager ends it with status 0, and the registry then holds all
# ten settings with the types Qt writes.
#
#   tests/windows/smoke.sh WINDOWS_BUILD
#
# The number is drawn, not a native control, so a draw is seen on the
# screen: the timer is turned off through the store (interval "0"), the card
# is shown to stay the same on its own, and the hotkey must then change it.
# The range is wide enough that a draw repeating the number is negligible.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [[ "${1:-}" != --inside ]]; then
    build="${1:?usage: $0 WINDOWS_BUILD}"
    require_wine_session wmctrl xprop xdotool import cmake picom
    windows_build_ready "$build"
    zips=("$build"/VartelRNG-*-win64.zip)
    [[ -f "${zips[0]}" ]] || { echo "FAIL: no ZIP in $build (windows_package makes it)"; exit 1; }
    # With a compositor, wine shows the card's translucency and shadow as
    # Windows' own compositor would, so the screenshots look like the real thing.
    XSESSION_COMPOSITOR=1 exec /usr/bin/python3 "$root/tests/xsession" "$0" --inside "$build" "${zips[0]}"
fi
build=$2
zip=$3
# The Qt of the Windows build.
expected_qt=6.8.2
# The card before and after the hotkey, kept for a look at how wine drew it.
shots="$build/smoke-screenshots"
mkdir -p "$shots"

# Reads `window_probe find` output (key=value lines) into the array `window`.
declare -A window
read_window() {
    local key value
    window=()
    while IFS='=' read -r key value; do
        [[ -n "$key" ]] && window[$key]="${value%$'\r'}"
    done <<<"$1"
}

screenshot() {
    import -window root -crop "${window[width]}x${window[height]}+${window[x]}+${window[y]}" +repage "$@"
}

card_digest() {
    screenshot rgba:- | sha1sum | cut -d' ' -f1
}

smoke() {
    local probe="$build/window_probe.exe" app_pid status digest_before digest_again digest_after i
    local program="$WINEPREFIX/drive_c/portable" files="$WINEPREFIX/test-files"
    mkdir -p "$files"

    step "unpacking $(basename "$zip")"
    mkdir -p "$program"
    (cd "$program" && cmake -E tar xf "$zip")
    program="$(echo "$program"/VartelRNG-*-win64)"
    [[ -f "$program/VartelRNG.exe" ]] || fail "the ZIP has no VartelRNG-*-win64/VartelRNG.exe"

    # Arial, which wine does not have, as far as its metrics go; and a stored
    # position and range, no timer.
    install_arial "$build/fonts"
    step "seeding the store"
    cat >"$files/seed.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Vartel RNG\Settings]
"min"="0"
"max"="999999999999"
"interval"="0"
"pos"="@Point(200 150)"
REG
    "$WINE64" reg import "$(windows_path "$files/seed.reg")" >/dev/null 2>&1 ||
        fail "could not seed the registry"

    step "checking the icon and version information Explorer shows"
    local version fileinfo
    version="$(basename "$program")"
    version="${version#VartelRNG-}"
    version="${version%-win64}"
    fileinfo="$("$WINE64" "$probe" file "$(windows_path "$program/VartelRNG.exe")")" ||
        fail "VartelRNG.exe has no version information"
    fileinfo="${fileinfo//$'\r'/}"
    echo "$fileinfo" | sed 's/^/  /'
    [[ "$fileinfo" =~ (^|$'\n')icons=[1-9] ]] || fail "VartelRNG.exe carries no icon"
    [[ "$fileinfo" == *$'\n'"ProductName=Vartel RNG"$'\n'* ]] || fail "the product name is not \"Vartel RNG\""
    [[ "$fileinfo" == *$'\n'"ProductVersion=$version"$'\n'* ]] || fail "the product version is not $version"
    [[ "$fileinfo" =~ (^|$'\n')FileDescription=.+ ]] || fail "VartelRNG.exe has no file description"

    # The Qt shipped beside it is the one it was built with, and the version
    # block names it.
    local qtinfo qt_version
    qtinfo="$("$WINE64" "$probe" file "$(windows_path "$program/Qt6Core.dll")")" ||
        fail "Qt6Core.dll has no version information"
    qtinfo="${qtinfo//$'\r'/}"
    qt_version="$(echo "$qtinfo" | sed -n 's/^FileVersionNumber=\([0-9]*\.[0-9]*\.[0-9]*\)\.[0-9]*$/\1/p')"
    step "Qt6Core.dll is Qt $qt_version"
    [[ "$qt_version" == "$expected_qt" ]] || fail "Qt6Core.dll is Qt $qt_version, not $expected_qt"
    [[ "$fileinfo" == *$'\n'"Comments=Built with Qt $qt_version"* ]] ||
        fail "the version block of VartelRNG.exe does not name Qt $qt_version"

    step "starting VartelRNG.exe"
    (cd "$program" && exec "$WINE64" VartelRNG.exe) >"$files/program.out" 2>&1 &
    app_pid=$!
    local found
    found="$("$WINE64" "$probe" find "$title" 60)" || fail "no window titled \"$title\" within 60 s"
    read_window "$found"
    step "window at ${window[x]},${window[y]}, ${window[width]}x${window[height]}"
    [[ "${window[caption]}" == 0 && "${window[thickframe]}" == 0 ]] ||
        fail "the window has a caption or a sizing frame (WS_CAPTION ${window[caption]}, WS_THICKFRAME ${window[thickframe]})"
    [[ "${window[topmost]}" == 1 ]] || fail "the window is not WS_EX_TOPMOST"
    [[ "${window[x]},${window[y]}" == "200,150" ]] ||
        fail "the window is at ${window[x]},${window[y]}, not at the stored 200,150"
    # Twelve digits of 40-point Arial Bold (29 pixels each at 96 DPI, the
    # label's height being less) and the card's and shadow's margins; a
    # fallback face would make it another size.
    [[ "${window[width]}x${window[height]}" == "418x418" ]] ||
        fail "the window is ${window[width]}x${window[height]}, not the 418x418 of Arial's metrics"

    # What the window manager was told: stay above, no decorations.
    local xid state motif
    xid="$(xdotool search --onlyvisible --name "^$title\$" | head -n1)"
    [[ -n "$xid" ]] || fail "no X window for \"$title\""
    state="$(xprop -id "$xid" _NET_WM_STATE)"
    [[ "$state" == *_NET_WM_STATE_ABOVE* ]] || fail "X window not above others: $state"
    motif="$(xprop -id "$xid" _MOTIF_WM_HINTS)"
    # flags, functions, decorations, ...: the decorations flag set and none asked for.
    [[ "$motif" =~ =\ 0x([0-9a-f]+),\ 0x[0-9a-f]+,\ 0x0(,|$) ]] && (((0x${BASH_REMATCH[1]} & 2) != 0)) ||
        fail "X window asks for decorations: $motif"

    step "checking that the card stays the same without a draw"
    # Wine paints asynchronously; let the first paint settle before the baseline.
    digest_before="$(card_digest)"
    for ((i = 0; i < 20; i++)); do
        sleep 0.25
        digest_again="$(card_digest)"
        [[ "$digest_again" == "$digest_before" ]] && break
        digest_before="$digest_again"
    done
    sleep 1.5
    [[ "$(card_digest)" == "$digest_before" ]] || fail "the card changed by itself though the timer is off"
    screenshot "$shots/before.png"

    step "pressing Ctrl+Alt+R from window_probe"
    "$WINE64" "$probe" press ctrl+alt+r || fail "SendInput failed"
    for ((i = 0; i < 80; i++)); do
        sleep 0.25
        digest_after="$(card_digest)"
        [[ "$digest_after" != "$digest_before" ]] && break
    done
    [[ "$digest_after" != "$digest_before" ]] || fail "Ctrl+Alt+R drew no new number within 20 s"
    screenshot "$shots/after.png"

    step "closing it through the window manager"
    wmctrl -F -c "$title" || fail "wmctrl could not close the window"
    for ((i = 0; i < 100; i++)); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.2
    done
    if kill -0 "$app_pid" 2>/dev/null; then
        fail "the program still runs 20 s after the window manager closed it"
    fi
    status=0
    wait "$app_pid" || status=$?
    [[ -s "$files/program.out" ]] && sed 's/^/program: /' "$files/program.out"
    ((status == 0)) || fail "the program exited with status $status"

    step "reading the settings from user.reg"
    wait_wineserver
    python3 - "$WINEPREFIX/user.reg" <<'PY' || fail "the stored settings are not as expected"
import re, sys

text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
match = re.search(r'^\[Software\\\\Vartel RNG\\\\Settings\][^\n]*\n(.*?)(?:\n\n|\Z)', text, re.S | re.M)
if not match:
    print("no [Software\\\\Vartel RNG\\\\Settings] in user.reg")
    sys.exit(1)
values = dict(re.findall(r'^"([^"]+)"=(.*)$', match.group(1), re.M))
expected = {
    "min": '"0"', "max": '"999999999999"', "interval": '"0"', "hotkey": '"ctrl+alt+r"',
    "click_update": '"false"', "color_gradient": '"false"', "inverse_gradient": '"false"',
    "font_size": "dword:00000028", "settings_visible": '"false"', "pos": '"@Point(200 150)"',
}
for key, value in sorted(values.items()):
    print(f"  {key} = {value}")
problems = [f"{key}: {values.get(key, 'missing')} instead of {want}"
            for key, want in expected.items() if values.get(key) != want]
problems += [f"unexpected key {key}" for key in values if key not in expected]
for problem in problems:
    print("  " + problem)
sys.exit(1 if problems else 0)
PY
    step "passed"
}

with_fresh_prefix smoke
