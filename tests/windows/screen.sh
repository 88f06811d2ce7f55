#!/usr/bin/env bash
# The program under wine as a user on a small, scaled screen meets it, and
# started twice:
# - at 144 DPI (150 %) on a 1600x900 screen, the first run's settings panel
#   opens wholly on the screen, and its two buttons respond: "Reset to
#   default" resets the stored range, "Close window" ends the program with
#   status 0;
# - a second start while the card runs ends with status 0 at once and
#   leaves one card and the registry as they were; a start right after the
#   card closed, and one a moment later, each show the one card, as does a
#   start that finds the running program closing or dying; after the
#   card is killed, a new start shows its card, which for a bound of 2000
#   digits stays on the screen and is no full-screen window.
#
#   tests/windows/screen.sh WINDOWS_BUILD
#
# The panel's controls are drawn by Qt, not native windows, so the buttons
# are found on the screen: the two light rounded boxes at the panel's foot.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [[ "${1:-}" != --inside ]]; then
    build="${1:?usage: $0 WINDOWS_BUILD}"
    require_wine_session xdotool xprop import cmake
    windows_build_ready "$build"
    zips=("$build"/VartelRNG-*-win64.zip)
    [[ -f "${zips[0]}" ]] || { echo "FAIL: no ZIP in $build (windows_package makes it)"; exit 1; }
    XSESSION_SCREEN=1600x900x24 exec /usr/bin/python3 "$root/tests/xsession" "$0" --inside "$build" "${zips[0]}"
fi
build=$2
zip=$3
shots="$build/screen-screenshots"
mkdir -p "$shots"

# The card of app_pid's start comes, and it is the only one.
the_new_card() {
    wait_card >/dev/null || fail "$1: no card"
    (($(xdotool search --onlyvisible --name "^$title\$" | wc -l) == 1)) || fail "$1: not one card"
    kill -0 "$app_pid" 2>/dev/null || fail "$1: the new start ended"
}

# The store as the running program's wine server holds it.
live_store() {
    "$WINE64" reg query 'HKCU\Software\Vartel RNG\Settings' 2>/dev/null | tr -d '\r' | sort
}

# Centres of the panel's two buttons, "LEFT_X LEFT_Y RIGHT_X RIGHT_Y" in
# the window's pixels: the lowest rows where two separate runs of the
# buttons' grey stand out from the panel around them.
find_buttons() {
    import -window root -crop "${geometry[WIDTH]}x${geometry[HEIGHT]}+${geometry[X]}+${geometry[Y]}" +repage \
        -depth 8 rgb:- | python3 -c '
import sys
width, height = int(sys.argv[1]), int(sys.argv[2])
data = sys.stdin.buffer.read()
def grey(x, y):
    r, g, b = data[3 * (y * width + x): 3 * (y * width + x) + 3]
    return max(r, g, b) - min(r, g, b) < 8 and 40 <= r <= 75
def runs(y):
    found, start = [], None
    for x in range(width):
        if grey(x, y):
            start = x if start is None else start
        elif start is not None:
            if x - start > width // 8:
                found.append((start, x))
            start = None
    return found
rows = [y for y in range(height // 2, height) if len(runs(y)) == 2]
if not rows:
    sys.exit(1)
# The foot of the panel: the last block of such rows.
end = rows[-1]
start = end
while start - 1 in rows:
    start -= 1
(left, right) = runs((start + end) // 2)
y = (start + end) // 2
print((left[0] + left[1]) // 2, y, (right[0] + right[1]) // 2, y)
' "${geometry[WIDTH]}" "${geometry[HEIGHT]}"
}

screen() {
    local program="$WINEPREFIX/drive_c/portable" files="$WINEPREFIX/test-files" app_pid xid status
    mkdir -p "$files" "$program"
    (cd "$program" && cmake -E tar xf "$zip")
    program="$(echo "$program"/VartelRNG-*-win64)"

    step "150 % (LogPixels 144) and a first run's store"
    install_arial "$build/fonts"
    cat >"$files/seed.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Control Panel\Desktop]
"LogPixels"=dword:00000090

[HKEY_CURRENT_USER\Software\Vartel RNG\Settings]
"min"="5"
"max"="500"
"interval"="0"
REG
    "$WINE64" reg import "$(windows_path "$files/seed.reg")" >/dev/null 2>&1 || fail "could not seed the registry"
    # Wine reads the resolution when its server starts.
    "$WINESERVER" -k >/dev/null 2>&1 || true
    wait_wineserver

    step "starting VartelRNG.exe"
    (cd "$program" && exec "$WINE64" VartelRNG.exe) >"$files/program.out" 2>&1 &
    app_pid=$!
    xid="$(wait_card)" || fail "no card within 60 s"
    sleep 1
    read_geometry "$xid"
    local square="${geometry[WIDTH]}x${geometry[HEIGHT]}"
    step "card at ${geometry[X]},${geometry[Y]}, $square"
    ((geometry[WIDTH] > 150)) || fail "the card is ${square}: not drawn at 150 %"

    # Past the drag distance the system moves the window; it must follow
    # the pointer exactly, and a fixed-size window keeps its size (no snap).
    # The odd offsets are those the card's logical pixels can't reach at 150 %.
    local offset
    for offset in "120 60" "121 61" "-37 -23" "53 -41" "-101 17"; do
        drag_by $offset
    done

    step "opening the panel with a right click"
    xdotool mousemove $((geometry[X] + geometry[WIDTH] / 2)) $((geometry[Y] + geometry[HEIGHT] / 2)) click 3
    for ((i = 0; i < 40; i++)); do
        sleep 0.25
        read_geometry "$xid"
        [[ "${geometry[WIDTH]}x${geometry[HEIGHT]}" != "$square" ]] && break
    done
    step "panel at ${geometry[X]},${geometry[Y]}, ${geometry[WIDTH]}x${geometry[HEIGHT]}"
    [[ "${geometry[WIDTH]}x${geometry[HEIGHT]}" != "$square" ]] || fail "the right click opened no panel"
    ((geometry[X] >= 0 && geometry[Y] >= 0 && geometry[X] + geometry[WIDTH] <= 1600 &&
        geometry[Y] + geometry[HEIGHT] <= 900)) || fail "the open panel reaches off the 1600x900 screen"
    sleep 1
    import -window root -crop "${geometry[WIDTH]}x${geometry[HEIGHT]}+${geometry[X]}+${geometry[Y]}" +repage \
        "$shots/panel-150.png"

    local buttons
    buttons="$(find_buttons)" || fail "no buttons at the panel's foot (see $shots/panel-150.png)"
    read -r close_x close_y reset_x reset_y <<<"$buttons"
    step "buttons at ($close_x, $close_y) and ($reset_x, $reset_y) in the window"
    xdotool mousemove $((geometry[X] + reset_x)) $((geometry[Y] + reset_y)) click 1
    sleep 1
    xdotool mousemove $((geometry[X] + close_x)) $((geometry[Y] + close_y)) click 1
    for ((i = 0; i < 100; i++)); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -0 "$app_pid" 2>/dev/null && fail "\"Close window\" clicked did not end the program"
    status=0
    wait "$app_pid" || status=$?
    ((status == 0)) || fail "the program exited with status $status"
    [[ "$(stored min)" == '"0"' && "$(stored max)" == '"99"' ]] ||
        fail "\"Reset to default\" clicked left min $(stored min), max $(stored max)"

    step "two starts"
    (cd "$program" && exec "$WINE64" VartelRNG.exe) >"$files/first.out" 2>&1 &
    app_pid=$!
    xid="$(wait_card)" || fail "the first start shows no card"
    sleep 1
    local before
    before="$(live_store)"
    local started second_pid
    started="$(date +%s%N)"
    (cd "$program" && exec "$WINE64" VartelRNG.exe) >"$files/second.out" 2>&1 &
    second_pid=$!
    status=0
    for ((i = 0; i < 50; i++)); do
        kill -0 "$second_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$second_pid" 2>/dev/null && fail "the second start still runs after 5 s"
    wait "$second_pid" || status=$?
    ((status == 0)) || fail "the second start ended with status $status"
    # Wine itself takes a good part of a second to start a process.
    step "the second start ended with status 0 after $((($(date +%s%N) - started) / 1000000)) ms"
    (($(xdotool search --onlyvisible --name "^$title\$" | wc -l) == 1)) || fail "not one card"
    kill -0 "$app_pid" 2>/dev/null || fail "the first start ended too"
    [[ -s "$files/second.out" ]] && fail "the second start printed: $(cat "$files/second.out")"
    [[ "$(live_store)" == "$before" ]] || fail "the second start changed the store"

    step "closing the card, then starting again at once and a moment later"
    local delay next_pid
    for delay in 0 0.3; do
        wmctrl -F -c "$title" || fail "wmctrl could not close the card"
        sleep "$delay"
        (cd "$program" && exec "$WINE64" VartelRNG.exe) >"$files/next.out" 2>&1 &
        next_pid=$!
        status=0
        wait "$app_pid" || status=$?
        ((status == 0)) || fail "the closed card's program exited with status $status"
        app_pid=$next_pid
        the_new_card "closed and started again after $delay s"
    done

    step "a start that finds a program closing, or one that dies unanswering, shows its own card"
    local how pose_pid
    for how in closing dying; do
        wmctrl -F -c "$title" || fail "wmctrl could not close the card"
        wait "$app_pid" || fail "the closed card's program exited with status $?"
        # window_probe plays the running program that the start finds.
        "$WINE64" "$build/window_probe.exe" pose "$how" >"$files/pose.out" 2>&1 &
        pose_pid=$!
        for ((i = 0; i < 200; i++)); do
            grep -q ready "$files/pose.out" && break
            sleep 0.1
        done
        grep -q ready "$files/pose.out" || fail "window_probe pose $how did not start: $(cat "$files/pose.out")"
        (cd "$program" && exec "$WINE64" VartelRNG.exe) >"$files/next.out" 2>&1 &
        app_pid=$!
        status=0
        wait "$pose_pid" || status=$?
        ((status == 0)) || fail "the start never asked the $how program to show its card (status $status: $(cat "$files/pose.out"))"
        the_new_card "a start that found a $how program"
    done

    step "killing the first, then starting again"
    "$WINE64" taskkill /F /IM VartelRNG.exe >/dev/null 2>&1 || kill -9 "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    for ((i = 0; i < 40; i++)); do
        [[ -z "$(card_window)" ]] && break
        sleep 0.25
    done
    # ... with a bound of 2000 digits, whose card is as large as the screen
    # allows, yet not a full-screen window.
    "$WINE64" reg add 'HKCU\Software\Vartel RNG\Settings' /v max /d "$(printf '9%.0s' {1..2000})" /f \
        >/dev/null 2>&1 || fail "could not store a long bound"
    (cd "$program" && exec "$WINE64" VartelRNG.exe) >"$files/third.out" 2>&1 &
    app_pid=$!
    xid="$(wait_card)" || fail "after the kill, a new start shows no card"
    sleep 1
    grep -q "Failed" "$files/third.out" && fail "after the kill, a new start reports: $(cat "$files/third.out")"
    read_geometry "$xid"
    step "a 2000-digit card at ${geometry[X]},${geometry[Y]}, ${geometry[WIDTH]}x${geometry[HEIGHT]}"
    ((geometry[X] >= 0 && geometry[Y] >= 0 && geometry[X] + geometry[WIDTH] <= 1600 &&
        geometry[Y] + geometry[HEIGHT] <= 900)) || fail "the 2000-digit card reaches off the screen"
    [[ "$(xprop -id "$xid" _NET_WM_STATE)" != *FULLSCREEN* ]] || fail "the 2000-digit card is a full-screen window"
    xdotool search --onlyvisible --name "^$title\$" windowclose 2>/dev/null || true
    "$WINE64" taskkill /IM VartelRNG.exe >/dev/null 2>&1 || true
    wait "$app_pid" 2>/dev/null || true
    step "passed"
}

with_fresh_prefix screen
