#!/usr/bin/env bash
# Runs a command inside a private headless labwc session, and returns its
# exit status.
#
#   tests/wayland/labwc_session.sh COMMAND [ARG...]
#
# COMMAND runs as labwc's startup command, with WAYLAND_DISPLAY, a home and
# XDG folders of its own and a session bus of its own; no desktop portal
# answers there. The output is 1280x800 and has no input device until a
# client makes one (tests/wayland/wlr_pointer.cpp). Run as root, the whole
# session runs as nobody, as tests/wayland/sway_session.sh's does: labwc
# refuses to start where /tmp/.X11-unix belongs to another user than its
# own or root, and a sway session of the tests leaves it to nobody. COMMAND
# and its files must be readable by others then.
#
# Environment:
#   LABWC_SESSION_TIMEOUT  seconds labwc may take to start COMMAND (20)
#
# Exits 77, naming what is missing, where a piece of the stack is not
# installed.
set -euo pipefail

timeout="${LABWC_SESSION_TIMEOUT:-20}"

skip() {
    echo "labwc_session: SKIP: $*" >&2
    exit 77
}

(($# > 0)) || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
for tool in labwc wlr-randr dbus-run-session; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

as_user=()
if ((EUID == 0)); then
    command -v setpriv >/dev/null || skip "setpriv is not installed"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    for file in "$@"; do
        if [[ -e "$file" ]] && ! "${as_user[@]}" test -r "$file"; then
            skip "$file is out of reach of nobody, whom labwc runs as here"
        fi
    done
fi

session="$(mktemp -d "${TMPDIR:-/tmp}/labwc-session.XXXXXX")"
labwc_pid=""

cleanup() {
    local status=$? environ pid
    trap - EXIT INT TERM
    [[ -z "$labwc_pid" ]] || kill -TERM "$labwc_pid" 2>/dev/null || true
    # The bus and whatever COMMAND left behind: every process of the
    # session carries this mark.
    for environ in /proc/[0-9]*/environ; do
        pid="${environ#/proc/}" pid="${pid%/environ}"
        if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "VARTEL_LABWC_SESSION=$session"; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
    [[ -z "$labwc_pid" ]] || wait "$labwc_pid" 2>/dev/null || true
    rm -rf "$session"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$session"/{home/.config/labwc,home/.cache,home/.local/share,home/.local/state,runtime,no-portals}
chmod 700 "$session/runtime"
{
    echo '#!/bin/bash'
    printf 'cd %q\n' "$PWD"
    echo 'wlr-randr --output HEADLESS-1 --custom-mode 1280x800 --pos 0,0'
    printf '%q ' "$@"
    printf '>%q 2>&1\n' "$session/output"
    printf 'echo $? >%q\n' "$session/status"
    echo 'labwc --exit'
} >"$session/inside.sh"
((EUID != 0)) || chown -R 65534:65534 "$session"

"${as_user[@]}" env -i PATH="$PATH" LANG=C.UTF-8 HOME="$session/home" XDG_RUNTIME_DIR="$session/runtime" \
    XDG_CONFIG_HOME="$session/home/.config" XDG_CACHE_HOME="$session/home/.cache" \
    XDG_DATA_HOME="$session/home/.local/share" XDG_STATE_HOME="$session/home/.local/state" \
    XDG_CURRENT_DESKTOP=labwc:wlroots XDG_SESSION_TYPE=wayland \
    XDG_DESKTOP_PORTAL_DIR="$session/no-portals" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
    VARTEL_LABWC_SESSION="$session" \
    dbus-run-session -- labwc -C "$session/home/.config/labwc" -s "bash $session/inside.sh" \
    </dev/null >"$session/labwc.log" 2>&1 &
labwc_pid=$!

# labwc starts COMMAND once it is up, and COMMAND's end ends labwc.
for ((i = 0; i < timeout * 10; i++)); do
    [[ ! -e "$session/output" ]] || break
    kill -0 "$labwc_pid" 2>/dev/null || break
    sleep 0.1 # nothing reports that labwc has started its command
done
if [[ ! -e "$session/output" ]] && kill -0 "$labwc_pid" 2>/dev/null; then
    echo "labwc_session: labwc did not start the command within $timeout s" >&2
    tail -n 20 "$session/labwc.log" >&2
    exit 1
fi
wait "$labwc_pid" || true
labwc_pid=""
[[ ! -e "$session/output" ]] || cat "$session/output"
if [[ ! -s "$session/status" ]]; then
    echo "labwc_session: the session ended before the command did" >&2
    tail -n 20 "$session/labwc.log" >&2
    exit 1
fi
exit "$(cat "$session/status")"
