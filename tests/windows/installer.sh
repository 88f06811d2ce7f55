#!/usr/bin/env bash
# The NSIS installer under wine: a silent install (/S) puts the program under
# Program Files with a Start-menu shortcut and an entry in the list of
# installed programs, the shortcut starts the program, and the silent
# uninstall takes all of it away again.
#
#   tests/windows/installer.sh WINDOWS_BUILD
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [[ "${1:-}" != --inside ]]; then
    build="${1:?usage: $0 WINDOWS_BUILD}"
    require_wine_session
    windows_build_ready "$build"
    installers=("$build"/VartelRNG-*-win64.exe)
    if [[ ! -f "${installers[0]}" ]]; then
        command -v makensis >/dev/null 2>&1 || skip "makensis not found (Debian package nsis): no installer to test"
        echo "FAIL: no installer in $build (windows.package.NSIS makes it)"
        exit 1
    fi
    exec "$root/tests/desktop/xsession.sh" "$0" --inside "$build" "${installers[0]}"
fi
build=$2
installer=$3

# The uninstall entry, from the registry file wine writes when its server ends.
uninstall_entry() {
    grep -A20 -i '^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Vartel RNG\]' \
        "$WINEPREFIX/system.reg" | grep -m1 '"DisplayName"=' || true
}

installed() {
    local folder="$WINEPREFIX/drive_c/Program Files/Vartel RNG" shortcut file i app_pid status

    step "installing silently"
    "$WINE64" "$installer" /S || fail "the installer exited with status $?"
    wait_wineserver
    for file in VartelRNG.exe Uninstall.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll \
        platforms/qwindows.dll imageformats/qico.dll styles/qwindowsvistastyle.dll; do
        [[ -f "$folder/$file" ]] || fail "not installed: Program Files/Vartel RNG/$file"
    done
    shortcut="$(find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/Vartel RNG/Vartel RNG.lnk' | head -n1)"
    [[ -n "$shortcut" ]] || fail "no Start-menu shortcut Vartel RNG/Vartel RNG.lnk"
    step "shortcut: ${shortcut#"$WINEPREFIX/drive_c/"}"
    [[ "$(uninstall_entry)" == *'"Vartel RNG"'* ]] || fail "no entry for Vartel RNG among the installed programs"

    step "starting the program from its shortcut"
    "$WINE64" start /unix "$shortcut" >/dev/null 2>&1 || fail "the shortcut does not start"
    "$WINE64" "$build/window_probe.exe" find "$title" 60 >/dev/null ||
        fail "no window titled \"$title\" within 60 s of starting the shortcut"
    "$WINE64" "$build/window_probe.exe" close "$title" || fail "could not close the window"
    for ((i = 0; i < 100; i++)); do
        "$WINE64" "$build/window_probe.exe" find "$title" 0 >/dev/null || break
        sleep 0.2
    done
    ((i < 100)) || fail "the window is still there 20 s after WM_CLOSE"

    step "uninstalling silently"
    "$WINE64" "$folder/Uninstall.exe" /S || fail "the uninstaller exited with status $?"
    # The uninstaller runs on from a copy of itself in the temporary folder.
    wait_wineserver
    for ((i = 0; i < 50; i++)); do
        [[ -e "$folder/VartelRNG.exe" ]] || break
        sleep 0.2
    done
    wait_wineserver
    [[ ! -e "$folder" ]] || fail "left behind: $(cd "$folder" && find . -mindepth 1 | head -n5 | tr '\n' ' ')"
    [[ ! -e "$shortcut" ]] || fail "the Start-menu shortcut is still there"
    [[ -z "$(uninstall_entry)" ]] || fail "the entry among the installed programs is still there"
    step "passed"
}

with_fresh_prefix installed
