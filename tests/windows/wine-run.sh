#!/usr/bin/env bash
# Runs one Windows executable of the cross build under wine, in a private X
# session (tests/xsession) with a fresh wine prefix, and exits
# with its status. The Windows build's CTest uses it as the emulator of its
# tests, so `ctest` there runs them under wine.
#
#   tests/windows/wine-run.sh --qt=QT_DIR --fonts=FONTS_DIR EXE [ARG...]
#
# FONTS_DIR holds the metric-compatible Arial of build.sh, which the prefix
# gets so that text measures as on Windows.
#
# A Qt Test executable prints nothing to a redirected standard output under
# wine, so its log goes to a file (-o FILE,txt), which is printed here.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [[ "${1:-}" != --inside ]]; then
    [[ "${1:-}" == --qt=* && "${2:-}" == --fonts=* && $# -ge 3 ]] ||
        { echo "usage: $0 --qt=QT_DIR --fonts=FONTS_DIR EXE [ARG...]" >&2; exit 2; }
    require_wine_session
    exec /usr/bin/python3 "$root/tests/xsession" "$0" --inside "$@"
fi
shift
qt="${1#--qt=}"
fonts="${2#--fonts=}"
exe="$(readlink -f "$3")"
shift 3

run() {
    local log="$WINEPREFIX/qtest-log.txt" args=("$@") status=0
    install_arial "$fonts"
    # grep reads to the end: with -q, objdump could die of SIGPIPE and fail the pipe.
    if x86_64-w64-mingw32-objdump -p "$exe" 2>/dev/null | grep 'DLL Name: Qt6Test.dll' >/dev/null; then
        args+=(-o "$(windows_path "$log"),txt")
    fi
    # The Qt DLLs, runtime DLLs and plugins are found in the Qt folder, as in
    # a build tree on Windows; the deployed program is tested by smoke.sh.
    # Wine needs a real display even for Qt's offscreen platform, so every
    # test uses the windows one.
    WINEPATH="$(windows_path "$qt/bin");$(windows_path "$qt/runtime")" \
        QT_PLUGIN_PATH="$(windows_path "$qt/plugins")" QT_QPA_PLATFORM=windows \
        "$WINE64" "$exe" "${args[@]}" || status=$?
    if [[ -f "$log" ]]; then
        cat "$log"
    fi
    return "$status"
}

with_fresh_prefix run "$@"
