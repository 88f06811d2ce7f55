# Shared by the wine tests (sourced). The tests run from the Linux build's
# CTest and share one cross build of the Windows program in WINDOWS_BUILD
# (build.sh makes it, package.sh packs it).

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

# CTest counts this status as a skip (SKIP_RETURN_CODE).
SKIP=77

skip() {
    echo "SKIPPED: $*"
    exit "$SKIP"
}

# Set by a run that cannot give these tests what they need (the Debian
# roots of scripts/debian-root.sh: the Windows Qt's host tools are built for
# the machine's own release); its text is the reason the tests print.
if [[ -n "${VARTEL_SKIP_WINDOWS_TESTS:-}" ]]; then
    skip "$VARTEL_SKIP_WINDOWS_TESTS"
fi

fail() {
    echo "FAIL: $*"
    exit 1
}

# A line of progress, stamped with the seconds since the script started.
steps_started=$SECONDS
step() {
    printf '[%3ds] %s\n' $((SECONDS - steps_started)) "$*"
}

# The title of the program's window.
title="Vartel RNG"

# Debian's wine64 package keeps its programs off PATH; the wine package
# adds wrappers that look for the 32-bit half first.
WINE64="$(command -v wine64 || echo /usr/lib/wine/wine64)"
WINESERVER="$(command -v wineserver || echo /usr/lib/wine/wineserver)"

# Skips the test, naming what is missing, unless every tool is there.
require_tools() {
    local missing=() tool
    for tool in "$@"; do
        case "$tool" in
        wine64) [[ -x "$WINE64" ]] || missing+=("wine64 (Debian packages wine64 and wine)") ;;
        wineserver) [[ -x "$WINESERVER" ]] || missing+=("wineserver (Debian package wine64)") ;;
        *) command -v "$tool" >/dev/null 2>&1 || missing+=("$tool") ;;
        esac
    done
    if ((${#missing[@]})); then
        skip "missing ${missing[*]}; scripts/setup.sh installs them"
    fi
}

# The session tools every wine run needs: a private X server with a window
# manager (tests/xsession) and wine itself.
require_wine_session() {
    require_tools wine64 wineserver Xvfb xauth openbox python3 "$@"
}

windows_build_ready() {
    local build=$1
    [[ -f "$build/VartelRNG.exe" && -f "$build/window_probe.exe" && -f "$build/fonts/arialbd.ttf" ]] ||
        skip "the Windows build in $build is missing (windows_build was skipped: see its output)"
}

# Z:\ is wine's view of the Unix root.
windows_path() {
    local path=$1
    echo "Z:${path//\//\\}"
}

# Ends every wine process of the prefix and removes it.
remove_prefix() {
    [[ -n "${WINEPREFIX:-}" && -d "$WINEPREFIX" ]] || return 0
    "$WINESERVER" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX" "$WINEPREFIX.wineboot.log"
}

# Runs `$@` with a fresh wine prefix of its own, inside the current X
# session, and removes the prefix afterwards however the command ends (also
# when it calls exit). Exports WINEPREFIX, WINE64 and WINESERVER to it.
with_fresh_prefix() {
    local status=0 start=$SECONDS
    WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/wineprefix.XXXXXX")"
    export WINEPREFIX WINE64 WINESERVER
    trap remove_prefix EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    # No debug chatter; no offer to install Mono or Gecko, whose dialog would
    # block the run; no menu entries or file associations on the Linux side
    # for what an installer puts into the Start menu.
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    # Making the prefix takes most of a run's time: do it first, with its
    # complaints about the missing 32-bit half kept out of the test's output.
    local tries=1 made=false
    # Among many prefixes made at once, one now and then fails to come up
    # ("could not load kernel32.dll"); a new one is made in its place.
    while true; do
        if "$WINE64" wineboot --init >"$WINEPREFIX.wineboot.log" 2>&1; then
            made=true
            break
        fi
        ((tries < 3)) || break
        echo "wineboot failed ($(tail -n 1 "$WINEPREFIX.wineboot.log")); a new prefix"
        remove_prefix
        WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/wineprefix.XXXXXX")"
        tries=$((tries + 1))
    done
    if $made; then
        echo "wine prefix made in $((SECONDS - start)) s"
        "$@" || status=$?
    else
        cat "$WINEPREFIX.wineboot.log"
        echo "FAIL: wineboot could not make a prefix ($tries tries)"
        status=1
    fi
    remove_prefix
    trap - EXIT INT TERM
    return "$status"
}

# Waits until the wine server of the prefix has ended, which is when it has
# written the registry files (user.reg) back.
wait_wineserver() {
    "$WINESERVER" -w >/dev/null 2>&1 || true
}

# install_arial FONTS_DIR: gives the prefix the Arial that a Windows user
# has, as far as metrics go (build.sh makes it from Liberation Sans),
# installed as Windows installs a font, so that DirectWrite, which Qt uses,
# finds it.
install_arial() {
    local fonts=$1 reg="$WINEPREFIX/arial.reg"
    cp "$fonts/arial.ttf" "$fonts/arialbd.ttf" "$WINEPREFIX/drive_c/windows/Fonts/"
    cat >"$reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\Fonts]
"Arial (TrueType)"="arial.ttf"
"Arial Bold (TrueType)"="arialbd.ttf"
REG
    "$WINE64" reg import "$(windows_path "$reg")" >/dev/null 2>&1
}

# The card on the X screen that wine draws on, for the tests that run in an
# X session (tests/xsession) with xdotool.

# The card's X window: its id and its geometry in the screen's pixels.
card_window() {
    xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1
}

declare -A geometry
read_geometry() {
    local key value
    geometry=()
    while IFS='=' read -r key value; do
        [[ -n "$key" ]] && geometry[$key]=$value
    done < <(xdotool getwindowgeometry --shell "$1")
}

wait_card() {
    local i xid
    for ((i = 0; i < 240; i++)); do
        xid="$(card_window)"
        [[ -n "$xid" ]] && { echo "$xid"; return 0; }
        sleep 0.25
    done
    return 1
}

# The store as user.reg holds it, once wine has written it back.
stored() {
    wait_wineserver
    python3 - "$WINEPREFIX/user.reg" "$1" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
match = re.search(r'^\[Software\\\\Vartel RNG\\\\Settings\][^\n]*\n(.*?)(?:\n\n|\Z)', text, re.S | re.M)
values = dict(re.findall(r'^"([^"]+)"=(.*)$', match.group(1), re.M)) if match else {}
print(values.get(sys.argv[2], ""))
PY
}

# A left drag of the card by DX,DY in six steps, as a hand moves: the card
# must end exactly that far from where it was, at its size.
drag_by() {
    local dx=$1 dy=$2 i n
    read_geometry "$xid"
    local from_x=${geometry[X]} from_y=${geometry[Y]} size="${geometry[WIDTH]}x${geometry[HEIGHT]}"
    local cx=$((geometry[X] + geometry[WIDTH] / 2)) cy=$((geometry[Y] + geometry[HEIGHT] / 2))
    step "dragging the card by $dx,$dy"
    local drag=(mousemove "$cx" "$cy" mousedown 1)
    for n in 1 2 3 4 5 6; do
        drag+=(sleep 0.05 mousemove $((cx + dx * n / 6)) $((cy + dy * n / 6)))
    done
    xdotool "${drag[@]}" sleep 0.05 mouseup 1
    for ((i = 0; i < 40; i++)); do
        sleep 0.25
        read_geometry "$xid"
        ((geometry[X] == from_x + dx && geometry[Y] == from_y + dy)) && break
    done
    step "card at ${geometry[X]},${geometry[Y]}, ${geometry[WIDTH]}x${geometry[HEIGHT]}"
    ((geometry[X] == from_x + dx && geometry[Y] == from_y + dy)) ||
        fail "the drag by $dx,$dy moved the card from $from_x,$from_y to ${geometry[X]},${geometry[Y]}"
    [[ "${geometry[WIDTH]}x${geometry[HEIGHT]}" == "$size" ]] || fail "the dragged card changed its size"
}
