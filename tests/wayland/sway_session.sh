#!/usr/bin/env bash
# Runs a command inside a private headless sway session with XWayland, and
# returns its exit status.
#
#   tests/wayland/sway_session.sh COMMAND [ARG...]
#
# COMMAND runs as a program of the session (started by sway), with
# WAYLAND_DISPLAY, DISPLAY (XWayland, which sway starts at the first X
# client), SWAYSOCK, a home and XDG folders of its own and a session bus of
# its own; no desktop portal answers there. The output is 1280x800 and has
# no input device until a client makes one (tests/wayland/wlr_pointer.cpp).
# sway refuses to run as root, so run as root the whole session, COMMAND
# included, runs as nobody: COMMAND and its files must be readable by
# others then.
#
# Environment:
#   SWAY_SESSION_TIMEOUT  seconds sway may take to start COMMAND (20)
#
# Exits 77, naming what is missing, where a piece of the stack is not
# installed or the files are out of nobody's reach.
set -euo pipefail

timeout="${SWAY_SESSION_TIMEOUT:-20}"

skip() {
    echo "sway_session: SKIP: $*" >&2
    exit 77
}

(($# > 0)) || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
for tool in sway swaymsg Xwayland dbus-run-session; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

as_user=()
if ((EUID == 0)); then
    command -v setpriv >/dev/null || skip "setpriv is not installed"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    for file in "$@"; do
        if [[ -e "$file" ]] && ! "${as_user[@]}" test -r "$file"; then
            skip "$file is out of reach of nobody, whom sway runs as here"
        fi
    done
fi

session="$(mktemp -d "${TMPDIR:-/tmp}/sway-session.XXXXXX")"
sway_pid=""

cleanup() {
    local status=$? environ pid
    trap - EXIT INT TERM
    [[ -z "$sway_pid" ]] || kill -TERM "$sway_pid" 2>/dev/null || true
    # XWayland, the bus and whatever COMMAND left behind outlive sway: every
    # process of the session carries this mark.
    for environ in /proc/[0-9]*/environ; do
        pid="${environ#/proc/}" pid="${pid%/environ}"
        if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "VARTEL_SWAY_SESSION=$session"; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
    [[ -z "$sway_pid" ]] || wait "$sway_pid" 2>/dev/null || true
    rm -rf "$session"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$session"/{home/.config,home/.cache,home/.local/share,home/.local/state,runtime,no-portals}
chmod 700 "$session/runtime"
{
    echo '#!/bin/bash'
    printf 'cd %q\n' "$PWD"
    printf '%q ' "$@"
    printf '>%q 2>&1\n' "$session/output"
    printf 'echo $? >%q\n' "$session/status"
    echo 'swaymsg exit >/dev/null'
} >"$session/inside.sh"
cat >"$session/config" <<EOF
xwayland enable
output HEADLESS-1 resolution 1280x800 position 0 0
exec bash $session/inside.sh
EOF
((EUID != 0)) || chown -R 65534:65534 "$session"

"${as_user[@]}" env -i PATH="$PATH" LANG=C.UTF-8 HOME="$session/home" XDG_RUNTIME_DIR="$session/runtime" \
    XDG_CONFIG_HOME="$session/home/.config" XDG_CACHE_HOME="$session/home/.cache" \
    XDG_DATA_HOME="$session/home/.local/share" XDG_STATE_HOME="$session/home/.local/state" \
    XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=sway \
    XDG_DESKTOP_PORTAL_DIR="$session/no-portals" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
    VARTEL_SWAY_SESSION="$session" \
    dbus-run-session -- sway -c "$session/config" </dev/null >"$session/sway.log" 2>&1 &
sway_pid=$!

# sway starts COMMAND once it is up, and COMMAND's end ends sway.
for ((i = 0; i < timeout * 10; i++)); do
    [[ ! -e "$session/output" ]] || break
    kill -0 "$sway_pid" 2>/dev/null || break
    sleep 0.1 # nothing reports that sway has started its programs
done
if [[ ! -e "$session/output" ]] && kill -0 "$sway_pid" 2>/dev/null; then
    echo "sway_session: sway did not start the command within $timeout s" >&2
    tail -n 20 "$session/sway.log" >&2
    exit 1
fi
wait "$sway_pid" || true
sway_pid=""
[[ ! -e "$session/output" ]] || cat "$session/output"
if [[ ! -s "$session/status" ]]; then
    echo "sway_session: the session ended before the command did" >&2
    tail -n 20 "$session/sway.log" >&2
    exit 1
fi
exit "$(cat "$session/status")"
